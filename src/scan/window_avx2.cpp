// SPDX-License-Identifier: MIT
// The window kernel with the instructions AVX2 brings along: the same
// 16-byte steps, the byte classes from two table lookups (SSSE3) and
// three-operand VEX forms. Chosen at run time from CPUID.
#include <algorithm>
#include <cstring>

#include "frame/cpu_features.h"
#include "scan/window_kernels.h"
#include "scan/window_table.h"

#if RUVEDAZ_KERNELS_X86
#include <immintrin.h>

namespace ruvedaz::scan::detail {

namespace {

#define RUVEDAZ_KERNEL_TARGET RUVEDAZ_TARGET("avx2")

RUVEDAZ_KERNEL_TARGET inline __m128i load(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// A byte's class bits, from its low and its high half: 1 a control
// character below 0x10 but tab, line feed, carriage return; 2 one from 0x10
// to 0x1F; 4 0x7F; 8 '}'; 16 a digit.
RUVEDAZ_KERNEL_TARGET inline WindowClasses classes16(const uint8_t *x, const uint8_t *a,
                                                     const uint8_t *b) {
    const __m128i low = _mm_setr_epi8(0x13, 0x13, 0x13, 0x13, 0x13, 0x13, 0x13, 0x13, 0x13, 0x12,
                                      0x02, 0x03, 0x03, 0x0A, 0x03, 0x07);
    const __m128i high = _mm_setr_epi8(0x01, 0x02, 0, 0x10, 0, 0, 0, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i c = _mm_sub_epi8(_mm_xor_si128(load(x), load(a)), load(b));
    const __m128i m =
        _mm_and_si128(_mm_shuffle_epi8(low, _mm_and_si128(c, nibble)),
                      _mm_shuffle_epi8(high, _mm_and_si128(_mm_srli_epi16(c, 4), nibble)));
    const __m128i stop = _mm_cmpeq_epi8(_mm_and_si128(m, _mm_set1_epi8(7)), _mm_setzero_si128());
    return {~static_cast<uint32_t>(_mm_movemask_epi8(stop)) & 0xFFFFU,
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_slli_epi16(m, 3))),
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_slli_epi16(m, 4)))};
}

#include "scan/window_template.h"

} // namespace

RUVEDAZ_WINDOW_DEFINE(avx2)

} // namespace ruvedaz::scan::detail

#endif
