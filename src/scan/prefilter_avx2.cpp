// SPDX-License-Identifier: MIT
// The prefilter kernels on 32-byte AVX2 vectors, chosen at run time from
// CPUID.
#include "frame/cpu_features.h"
#include "scan/prefilter_kernels.h"
#include "stream/transform_vector.h"

#if RUVEDAZ_KERNELS_X86
#include <immintrin.h>

namespace ruvedaz::scan::detail {

namespace {

#define RUVEDAZ_KERNEL_TARGET RUVEDAZ_TARGET("avx2")

constexpr size_t kWidth = 32;
using Vec = __m256i;

RUVEDAZ_KERNEL_TARGET inline Vec load(const uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
RUVEDAZ_KERNEL_TARGET inline Vec splat(uint8_t x) { return _mm256_set1_epi8(static_cast<char>(x)); }
RUVEDAZ_KERNEL_TARGET inline Vec eq(Vec a, Vec b) { return _mm256_cmpeq_epi8(a, b); }
RUVEDAZ_KERNEL_TARGET inline Vec atMost(Vec x, uint8_t limit) {
    return _mm256_cmpeq_epi8(_mm256_min_epu8(x, splat(limit)), x);
}
RUVEDAZ_KERNEL_TARGET inline Vec both(Vec a, Vec b) { return _mm256_and_si256(a, b); }
RUVEDAZ_KERNEL_TARGET inline Vec exclusive(Vec a, Vec b) { return _mm256_xor_si256(a, b); }
RUVEDAZ_KERNEL_TARGET inline Vec select(Vec m, Vec a, Vec b) { return _mm256_blendv_epi8(b, a, m); }
RUVEDAZ_KERNEL_TARGET inline Vec low(Vec x) { return _mm256_and_si256(x, splat(15)); }
RUVEDAZ_KERNEL_TARGET inline Vec high(Vec x) {
    return _mm256_and_si256(_mm256_srli_epi16(x, 4), splat(15));
}
constexpr bool kShuffles = true;
RUVEDAZ_KERNEL_TARGET inline Vec table(const uint8_t *t) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(t)));
}
RUVEDAZ_KERNEL_TARGET inline Vec lookup(Vec t, Vec i) { return _mm256_shuffle_epi8(t, i); }
RUVEDAZ_KERNEL_TARGET inline Vec rotr3(Vec x) {
    return _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(x, 3), splat(0x1F)),
                           _mm256_and_si256(_mm256_slli_epi16(x, 5), splat(0xE0)));
}
// a ^ b - 2 at most 14 and even: a ^ b even in 2 .. 16.
RUVEDAZ_KERNEL_TARGET inline Vec lengthOk(Vec a, Vec b) {
    const Vec x = _mm256_sub_epi8(_mm256_xor_si256(a, b), splat(2));
    const Vec small = _mm256_cmpeq_epi8(_mm256_min_epu8(x, splat(14)), x);
    const Vec even = _mm256_cmpeq_epi8(_mm256_and_si256(x, splat(1)), _mm256_setzero_si256());
    return _mm256_and_si256(small, even);
}
RUVEDAZ_KERNEL_TARGET inline uint64_t bits(const Vec *v) {
    return uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(v[0]))} |
           uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(v[1]))} << 32;
}

#include "scan/prefilter_template.h"

} // namespace

RUVEDAZ_PREFILTER_DEFINE(avx2)

} // namespace ruvedaz::scan::detail

#endif
