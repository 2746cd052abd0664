/* SPDX-License-Identifier: MIT */
/* The native library's side of js/bench/bench.mjs: encode and decode of
 * 1 MiB and of 16 bytes through the exported functions, the same inputs as
 * the script's, best of several rounds. Prints one JSON line. */
#define _POSIX_C_SOURCE 199309L
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "ruvedaz.h"

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static volatile uint8_t sink;

/* Seconds per call of the best round, each round at least 50 ms. */
static double timeCalls(int encode, uint8_t *out, const uint8_t *in, int32_t len,
                        const uint8_t *key) {
    double best = 1e9;
    for (int round = 0; round < 7; ++round) {
        long calls = 0;
        const double t0 = now();
        double t = t0;
        do {
            for (int i = 0; i < 64; ++i) {
                int32_t outLen = 0;
                int32_t pos = 0;
                if (encode)
                    QX_encodeSendData(out, in, len, &outLen, key, 12);
                else
                    QX_decodeRecvData(out, in, len, &outLen, key, 12, &pos);
            }
            calls += 64;
            sink = out[0];
            t = now();
        } while (t - t0 < 0.05);
        const double per = (t - t0) / (double)calls;
        if (per < best) best = per;
    }
    return best;
}

int main(void) {
    const int32_t big = 1 << 20;
    uint8_t *in = malloc((size_t)big);
    uint8_t *out = malloc((size_t)big + 1);
    uint8_t key[12];
    if (in == NULL || out == NULL) return 1;
    for (int32_t i = 0; i < big; ++i) in[i] = (uint8_t)(i * 31 + 7);
    for (int i = 0; i < 12; ++i) key[i] = (uint8_t)(i * 17 + 3);
    const double enc = timeCalls(1, out, in, big, key);
    const double dec = timeCalls(0, out, in, big, key);
    const double enc16 = timeCalls(1, out, in, 16, key);
    const double dec16 = timeCalls(0, out, in, 16, key);
    printf("{\"encodeGBs\":%.3f,\"decodeGBs\":%.3f,\"encode16ns\":%.2f,\"decode16ns\":%.2f}\n",
           big / enc / 1e9, big / dec / 1e9, enc16 * 1e9, dec16 * 1e9);
    free(in);
    free(out);
    return 0;
}
