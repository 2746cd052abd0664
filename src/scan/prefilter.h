// SPDX-License-Identifier: MIT
// The scanner's first tests at a start offset, which reject nearly every
// offset before the worker looks closer: the body byte a blob header's key
// turns '{' into; the tests of 64 offsets at a time are the kernels of
// scan/prefilter_kernels.h.
#ifndef RUVEDAZ_SCAN_PREFILTER_H
#define RUVEDAZ_SCAN_PREFILTER_H

#include <bit>
#include <cstdint>

#include "ruvedaz/detail/format.h"

namespace ruvedaz::scan::detail {

// The body byte that decodes to '{' under a header's key: at key position 0
// the transform reads key bytes 0 and 2, which a header keeps in its bytes
// 0 and 1 for every key length from 4 on, and in byte 0 alone for 2.
struct BkBrace {
    uint8_t two[256];
    uint8_t wide[65536];
};

const BkBrace &bkBrace();

// Whether the first body byte after the header at p, of valid key length n,
// decodes to '{'.
inline bool bodyOpens(const BkBrace &brace, const uint8_t *p, int32_t n) {
    return p[RUVEDAZ_FORMAT_BK_HEADER_LEN] ==
           (n == 2 ? brace.two[p[0]] : brace.wide[p[0] << 8 | p[1]]);
}

// The blob candidates of mask word m at p (bit i for p + i) whose first
// body byte decodes to '{', four at a time without a branch per candidate.
// Random bytes give about two candidates a word, so that one round of four
// takes nearly every word and the loop's exit is predicted, where a turn
// per candidate mispredicts about once a candidate. Reads the header and the
// first body byte at each candidate, and at p.
inline uint64_t bodiesOpening(const BkBrace &brace, const uint8_t *p, uint64_t m) {
    uint64_t opening = 0;
    do {
        for (unsigned r = 0; r < 4; ++r) {
            const bool any = m != 0;
            const unsigned i = any ? static_cast<unsigned>(std::countr_zero(m)) : 0;
            const uint8_t *b = p + i;
            const uint64_t hit = any && bodyOpens(brace, b, format::bkKeyLength(b)) ? 1 : 0;
            opening |= hit << i;
            m &= m - 1;
        }
    } while (m != 0);
    return opening;
}

} // namespace ruvedaz::scan::detail

#endif
