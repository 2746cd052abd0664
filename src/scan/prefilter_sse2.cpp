// SPDX-License-Identifier: MIT
// The prefilter kernels on 16-byte SSE2 vectors: the x86-64 baseline, and
// detected at run time on 32-bit x86.
#include "frame/cpu_features.h"
#include "scan/prefilter_kernels.h"
#include "stream/transform_vector.h"

#if RUVEDAZ_KERNELS_X86
#include <emmintrin.h>

namespace ruvedaz::scan::detail {

namespace {

#define RUVEDAZ_KERNEL_TARGET RUVEDAZ_TARGET("sse2")

constexpr size_t kWidth = 16;
using Vec = __m128i;

RUVEDAZ_KERNEL_TARGET inline Vec load(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
RUVEDAZ_KERNEL_TARGET inline Vec splat(uint8_t x) { return _mm_set1_epi8(static_cast<char>(x)); }
RUVEDAZ_KERNEL_TARGET inline Vec eq(Vec a, Vec b) { return _mm_cmpeq_epi8(a, b); }
RUVEDAZ_KERNEL_TARGET inline Vec atMost(Vec x, uint8_t limit) {
    return _mm_cmpeq_epi8(_mm_min_epu8(x, splat(limit)), x);
}
RUVEDAZ_KERNEL_TARGET inline Vec both(Vec a, Vec b) { return _mm_and_si128(a, b); }
RUVEDAZ_KERNEL_TARGET inline Vec exclusive(Vec a, Vec b) { return _mm_xor_si128(a, b); }
RUVEDAZ_KERNEL_TARGET inline Vec select(Vec m, Vec a, Vec b) {
    return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
}
RUVEDAZ_KERNEL_TARGET inline Vec low(Vec x) { return _mm_and_si128(x, splat(15)); }
RUVEDAZ_KERNEL_TARGET inline Vec high(Vec x) {
    return _mm_and_si128(_mm_srli_epi16(x, 4), splat(15));
}
// SSE2 has no byte shuffle: the start tests go a byte at a time, through
// KeyStarts' whole-byte tables.
constexpr bool kShuffles = false;
[[maybe_unused]] RUVEDAZ_KERNEL_TARGET inline Vec table(const uint8_t *t) { return load(t); }
[[maybe_unused]] RUVEDAZ_KERNEL_TARGET inline Vec lookup(Vec t, Vec /*i*/) { return t; }
RUVEDAZ_KERNEL_TARGET inline Vec rotr3(Vec x) {
    return _mm_or_si128(_mm_and_si128(_mm_srli_epi16(x, 3), splat(0x1F)),
                        _mm_and_si128(_mm_slli_epi16(x, 5), splat(0xE0)));
}
// a ^ b - 2 at most 14 and even: a ^ b even in 2 .. 16.
RUVEDAZ_KERNEL_TARGET inline Vec lengthOk(Vec a, Vec b) {
    const Vec x = _mm_sub_epi8(_mm_xor_si128(a, b), splat(2));
    const Vec small = _mm_cmpeq_epi8(_mm_min_epu8(x, splat(14)), x);
    const Vec even = _mm_cmpeq_epi8(_mm_and_si128(x, splat(1)), _mm_setzero_si128());
    return _mm_and_si128(small, even);
}
RUVEDAZ_KERNEL_TARGET inline uint64_t bits(const Vec *v) {
    uint64_t m = 0;
    for (unsigned j = 0; j < 4; ++j)
        m |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(v[j]))} << (16 * j);
    return m;
}

#include "scan/prefilter_template.h"

} // namespace

RUVEDAZ_PREFILTER_DEFINE(sse2)

} // namespace ruvedaz::scan::detail

#endif
