// SPDX-License-Identifier: MIT
// Random bytes for the scanner benchmarks: xorshift64*, fast enough that
// generating never bounds the scan, and the same bytes on every platform.
#ifndef RUVEDAZ_BENCH_RANDOM_H
#define RUVEDAZ_BENCH_RANDOM_H

#include <cstddef>
#include <cstdint>

struct Random {
    std::uint64_t s;
    std::uint64_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 0x2545F4914F6CDD1DULL;
    }
    void fill(std::uint8_t *p, std::size_t n) {
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            const std::uint64_t v = next();
            for (std::size_t b = 0; b < 8; ++b) p[i + b] = static_cast<std::uint8_t>(v >> (8 * b));
        }
        for (; i < n; ++i) p[i] = static_cast<std::uint8_t>(next());
    }
};

#endif
