// SPDX-License-Identifier: MIT
// The stream transform on 32-byte vectors; see transform_pattern.h for how
// the key bytes are laid out so that each vector needs two loads of them.
#include "frame/cpu_features.h"
#include "stream/transform.h"
#include "stream/transform_pattern.h"

#if RUVEDAZ_KERNELS_X86
#include <immintrin.h>

namespace ruvedaz::detail {

namespace {

constexpr size_t kWidth = 32;
constexpr size_t kUnroll = 4;
constexpr size_t kStep = kWidth * kUnroll;
constexpr size_t kReach = kStep + 2;
// expandShortKey writes whole vectors of 16.
constexpr size_t kExpandSlack = 16;
static_assert(kStep <= pattern::kMaxStep);

template <bool kEncode>
RUVEDAZ_TARGET("avx2")
inline void vector(uint8_t *out, const uint8_t *in, const uint8_t *r) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r + 2));
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
    const __m256i y = kEncode ? _mm256_xor_si256(_mm256_add_epi8(x, b), a)
                              : _mm256_sub_epi8(_mm256_xor_si256(x, a), b);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), y);
}

// The first h bytes of a run, h < 32, with one vector whose other bytes
// keep the input's values; see pattern::misalignment.
template <bool kEncode>
RUVEDAZ_TARGET("avx2")
inline void head(uint8_t *out, const uint8_t *in, const uint8_t *r, size_t h) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r + 2));
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
    const __m256i y = kEncode ? _mm256_xor_si256(_mm256_add_epi8(x, b), a)
                              : _mm256_sub_epi8(_mm256_xor_si256(x, a), b);
    const __m256i first =
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(kFirstBytes.bytes + kWidth - h));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_blendv_epi8(x, y, first));
}

// Indexes below 2n back below n.
RUVEDAZ_TARGET("avx2")
inline __m128i reduceBelow(__m128i idx, __m128i n, __m128i nMinus1) {
    return _mm_sub_epi8(idx, _mm_and_si128(_mm_cmpgt_epi8(idx, nMinus1), n));
}

// R[0 .. total) for keys of up to 16 bytes: shuffles of the key by indexes
// j mod n, sixteen at a time; much cheaper than the copies of
// pattern::expandKey at the sizes of short messages. Writes total rounded
// up to 16.
RUVEDAZ_TARGET("avx2")
void expandShortKey(uint8_t *r, const uint8_t *key, uint32_t n, size_t total) {
    alignas(16) uint8_t padded[16] = {};
    for (uint32_t j = 0; j < n; ++j) padded[j] = key[j];
    const __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i *>(padded));
    const __m128i nv = _mm_set1_epi8(static_cast<char>(n));
    const __m128i below = _mm_set1_epi8(static_cast<char>(n - 1));
    __m128i idx = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (uint32_t t = n; t < 16; t += n) idx = reduceBelow(idx, nv, below);
    uint32_t step = 16;
    while (step >= n) step -= n;
    const __m128i advance = _mm_set1_epi8(static_cast<char>(step));
    for (size_t o = 0; o < total; o += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(r + o), _mm_shuffle_epi8(bytes, idx));
        idx = reduceBelow(_mm_add_epi8(idx, advance), nv, below);
    }
}

RUVEDAZ_TARGET("avx2")
inline void expandPattern(uint8_t *r, const uint8_t *key, uint32_t n, size_t total) {
    if (n <= 16)
        expandShortKey(r, key, n, total);
    else
        pattern::expandKey(r, key, n, total);
}

#define RUVEDAZ_KERNEL_TARGET RUVEDAZ_TARGET("avx2")
#include "stream/transform_template.h"

} // namespace

uint32_t streamEncode_avx2(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key,
                           uint32_t n, uint32_t k) {
    return run<true>(out, in, len, key, n, k);
}

uint32_t streamDecode_avx2(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key,
                           uint32_t n, uint32_t k) {
    return run<false>(out, in, len, key, n, k);
}

} // namespace ruvedaz::detail

#endif
