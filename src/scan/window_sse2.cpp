// SPDX-License-Identifier: MIT
// The window kernel on 16-byte SSE2 vectors: the x86-64 baseline, and
// detected at run time on 32-bit x86.
#include <algorithm>
#include <cstring>

#include "frame/cpu_features.h"
#include "scan/window_kernels.h"
#include "scan/window_table.h"

#if RUVEDAZ_KERNELS_X86
#include <emmintrin.h>

namespace ruvedaz::scan::detail {

namespace {

#define RUVEDAZ_KERNEL_TARGET RUVEDAZ_TARGET("sse2")

RUVEDAZ_KERNEL_TARGET inline __m128i load(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

RUVEDAZ_KERNEL_TARGET inline WindowClasses classes16(const uint8_t *x, const uint8_t *a,
                                                     const uint8_t *b) {
    const __m128i c = _mm_sub_epi8(_mm_xor_si128(load(x), load(a)), load(b));
    // Below 0x20 but tab, line feed, carriage return; and 0x7F.
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(c, _mm_set1_epi8(0x1F)), c);
    const __m128i kept = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('\t')),
                                                   _mm_cmpeq_epi8(c, _mm_set1_epi8('\n'))),
                                      _mm_cmpeq_epi8(c, _mm_set1_epi8('\r')));
    const __m128i stop =
        _mm_or_si128(_mm_andnot_si128(kept, low), _mm_cmpeq_epi8(c, _mm_set1_epi8(0x7F)));
    const __m128i d = _mm_sub_epi8(c, _mm_set1_epi8('0'));
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
    return {static_cast<uint32_t>(_mm_movemask_epi8(stop)),
            static_cast<uint32_t>(_mm_movemask_epi8(digit)),
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(c, _mm_set1_epi8('}'))))};
}

#include "scan/window_template.h"

} // namespace

RUVEDAZ_WINDOW_DEFINE(sse2)

} // namespace ruvedaz::scan::detail

#endif
