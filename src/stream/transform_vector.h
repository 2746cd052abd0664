// SPDX-License-Identifier: MIT
// The transform of one vector of bytes, for every kernel that applies it to
// vectors: the stream transform's own, and the scanner's prefilters, which
// encode a '{' under the keys that blob headers hold at many offsets at
// once. x is at key positions whose key bytes are a (key[k]) and b
// (key[(k + 2) mod n]), lane by lane. Defined for the family that
// cmake/RuvedazKernels.cmake builds.
#ifndef RUVEDAZ_STREAM_TRANSFORM_VECTOR_H
#define RUVEDAZ_STREAM_TRANSFORM_VECTOR_H

#include "frame/cpu_features.h"

#if RUVEDAZ_KERNELS_X86
#include <immintrin.h>
#elif RUVEDAZ_KERNELS_NEON
#include <arm_neon.h>
#elif RUVEDAZ_KERNELS_WASM
#include <wasm_simd128.h>
#endif

namespace ruvedaz::detail {

#if RUVEDAZ_KERNELS_X86
template <bool kEncode>
RUVEDAZ_TARGET("sse2")
inline __m128i combine(__m128i x, __m128i a, __m128i b) {
    return kEncode ? _mm_xor_si128(_mm_add_epi8(x, b), a) : _mm_sub_epi8(_mm_xor_si128(x, a), b);
}

template <bool kEncode>
RUVEDAZ_TARGET("avx2")
inline __m256i combine(__m256i x, __m256i a, __m256i b) {
    return kEncode ? _mm256_xor_si256(_mm256_add_epi8(x, b), a)
                   : _mm256_sub_epi8(_mm256_xor_si256(x, a), b);
}
#elif RUVEDAZ_KERNELS_NEON
template <bool kEncode> inline uint8x16_t combine(uint8x16_t x, uint8x16_t a, uint8x16_t b) {
    return kEncode ? veorq_u8(vaddq_u8(x, b), a) : vsubq_u8(veorq_u8(x, a), b);
}
#elif RUVEDAZ_KERNELS_WASM
template <bool kEncode> inline v128_t combine(v128_t x, v128_t a, v128_t b) {
    return kEncode ? wasm_v128_xor(wasm_i8x16_add(x, b), a)
                   : wasm_i8x16_sub(wasm_v128_xor(x, a), b);
}
#endif

} // namespace ruvedaz::detail

#endif
