// SPDX-License-Identifier: MIT
/* The demo's own framing between sender and receiver: each record is a type
 * byte, a 4-byte little-endian length and the payload. The library adds no
 * framing of its own, so every application brings one. */
#ifndef RUVEDAZ_EXAMPLES_WIRE_H
#define RUVEDAZ_EXAMPLES_WIRE_H

#include <stdint.h>
#include <stdio.h>

enum { WIRE_SEED = 'S', WIRE_MESSAGE = 'M', WIRE_BLOB = 'B' };
enum { WIRE_MAX_PAYLOAD = 4096 };

static inline int wireWrite(FILE *f, int type, const uint8_t *payload, int32_t len) {
    const uint8_t head[5] = {(uint8_t)type, (uint8_t)len, (uint8_t)(len >> 8), (uint8_t)(len >> 16),
                             (uint8_t)(len >> 24)};
    return fwrite(head, 1, 5, f) == 5 && fwrite(payload, 1, (size_t)len, f) == (size_t)len;
}

/* Returns the record type, 0 at the end of the stream, -1 for a bad record. */
static inline int wireRead(FILE *f, uint8_t *payload, int32_t *len) {
    uint8_t head[5];
    const size_t got = fread(head, 1, 5, f);
    if (got == 0) return 0;
    if (got != 5) return -1;
    *len = (int32_t)((uint32_t)head[1] | (uint32_t)head[2] << 8 | (uint32_t)head[3] << 16 |
                     (uint32_t)head[4] << 24);
    if (*len < 0 || *len > WIRE_MAX_PAYLOAD) return -1;
    if (fread(payload, 1, (size_t)*len, f) != (size_t)*len) return -1;
    return head[0];
}

static inline void printHex(const char *label, const uint8_t *bytes, int32_t len) {
    int32_t i;
    printf("%s", label);
    for (i = 0; i < len; ++i) printf("%02x", bytes[i]);
    printf("\n");
}

#endif
