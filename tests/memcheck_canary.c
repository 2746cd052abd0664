// SPDX-License-Identifier: MIT
/* Reads one byte past a heap block and otherwise succeeds: under the
 * memcheck preset valgrind must turn that into a failing exit status, or the
 * memcheck run would pass whatever the other tests do. */
#include <stdlib.h>

int main(int argc, char **argv) {
    (void)argv;
    const size_t size = (size_t)argc + 7U; /* 8, unknown to the compiler */
    unsigned char *block = malloc(size);
    if (block == NULL) return 0;
    volatile unsigned char past = block[size];
    (void)past;
    free(block);
    return 0;
}
