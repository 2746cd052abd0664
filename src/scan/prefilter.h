// SPDX-License-Identifier: MIT
// The scanner's first tests at a start offset, which reject nearly every
// offset before the worker looks closer: the body byte a blob header's key
// turns '{' into, and 16 offsets at a time where SSE2 is at hand.
#ifndef RUVEDAZ_SCAN_PREFILTER_H
#define RUVEDAZ_SCAN_PREFILTER_H

#include <cstdint>

#include "ruvedaz/detail/format.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define RUVEDAZ_SCAN_SSE2 1
#endif

namespace ruvedaz::scan::detail {

// The body byte that decodes to '{' under a header's key: at key position 0
// the transform reads key bytes 0 and 2, which a header keeps in its bytes
// 0 and 1 for every key length from 4 on, and in byte 0 alone for 2.
struct BkBrace {
    uint8_t two[256];
    uint8_t wide[65536];
};

const BkBrace &bkBrace();

#ifdef RUVEDAZ_SCAN_SSE2
// Bit i: p[i] == value.
inline uint32_t eqMask16(const uint8_t *p, uint8_t value) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    return static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(value)))));
}

// Offsets s .. s+15 whose bytes 5 and 16 XOR to an even 2 .. 16: a superset
// test, each hit goes through the format's own key-length rule.
inline uint32_t bkLengthMask16(const uint8_t *p) {
    const __m128i a =
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + RUVEDAZ_FORMAT_BK_MIX_BYTE));
    const __m128i b =
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + RUVEDAZ_FORMAT_BK_LENGTH_BYTE));
    const __m128i x = _mm_sub_epi8(_mm_xor_si128(a, b), _mm_set1_epi8(2));
    const __m128i small = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(14)), x);
    const __m128i even = _mm_cmpeq_epi8(_mm_and_si128(x, _mm_set1_epi8(1)), _mm_setzero_si128());
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(small, even)));
}
#endif

} // namespace ruvedaz::scan::detail

#endif
