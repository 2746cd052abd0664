// SPDX-License-Identifier: MIT
// The stream transform on 16-byte vectors: SSE2, the x86-64 baseline, and
// detected at run time on 32-bit x86. See transform_pattern.h for how the key
// bytes are laid out so that each vector needs two loads of them.
#include "frame/cpu_features.h"
#include "stream/transform.h"
#include "stream/transform_pattern.h"
#include "stream/transform_vector.h"

#if RUVEDAZ_KERNELS_X86
#include <emmintrin.h>

namespace ruvedaz::detail {

namespace {

constexpr size_t kWidth = 16;
constexpr size_t kUnroll = 4;
constexpr size_t kStep = kWidth * kUnroll;
constexpr size_t kReach = kStep + 2;
constexpr size_t kExpandSlack = 0;
static_assert(kStep <= pattern::kMaxStep);

template <bool kEncode>
RUVEDAZ_TARGET("sse2")
inline void vectorPair(uint8_t *out, const uint8_t *in, const uint8_t *ra, const uint8_t *rb) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ra));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rb));
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    const __m128i y = combine<kEncode>(x, a, b);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), y);
}
template <bool kEncode>
RUVEDAZ_TARGET("sse2")
inline void vector(uint8_t *out, const uint8_t *in, const uint8_t *r) {
    vectorPair<kEncode>(out, in, r, r + 2);
}

// The first h bytes of a run, h < 16, with one vector whose other bytes
// keep the input's values; see pattern::misalignment.
template <bool kEncode>
RUVEDAZ_TARGET("sse2")
inline void head(uint8_t *out, const uint8_t *in, const uint8_t *r, size_t h) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r + 2));
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    const __m128i y = combine<kEncode>(x, a, b);
    const __m128i first =
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(kFirstBytes.bytes + 32 - h));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                     _mm_or_si128(_mm_and_si128(first, y), _mm_andnot_si128(first, x)));
}

// R[0 .. total) of a short key.
inline void expandPattern(uint8_t *r, const uint8_t *key, uint32_t n, size_t total) {
    pattern::expandKey(r, key, n, total);
}

#define RUVEDAZ_KERNEL_PAIRS
#define RUVEDAZ_KERNEL_TARGET RUVEDAZ_TARGET("sse2")
#include "stream/transform_template.h"

} // namespace

uint32_t streamEncode_sse2(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key,
                           uint32_t n, uint32_t k) {
    return run<true>(out, in, len, key, n, k);
}

uint32_t streamDecode_sse2(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key,
                           uint32_t n, uint32_t k) {
    return run<false>(out, in, len, key, n, k);
}

} // namespace ruvedaz::detail

#endif
