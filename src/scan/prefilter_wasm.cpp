// SPDX-License-Identifier: MIT
// The prefilter kernels on 16-byte WebAssembly SIMD128 vectors, in the module
// built with them.
#include "frame/cpu_features.h"
#include "scan/prefilter_kernels.h"
#include "stream/transform_vector.h"

#if RUVEDAZ_KERNELS_WASM
#include <wasm_simd128.h>

namespace ruvedaz::scan::detail {

namespace {

#define RUVEDAZ_KERNEL_TARGET

constexpr size_t kWidth = 16;
using Vec = v128_t;

inline Vec load(const uint8_t *p) { return wasm_v128_load(p); }
inline Vec splat(uint8_t x) { return wasm_u8x16_splat(x); }
inline Vec eq(Vec a, Vec b) { return wasm_i8x16_eq(a, b); }
inline Vec atMost(Vec x, uint8_t limit) { return wasm_u8x16_le(x, splat(limit)); }
inline Vec both(Vec a, Vec b) { return wasm_v128_and(a, b); }
inline Vec exclusive(Vec a, Vec b) { return wasm_v128_xor(a, b); }
inline Vec select(Vec m, Vec a, Vec b) { return wasm_v128_bitselect(a, b, m); }
inline Vec low(Vec x) { return wasm_v128_and(x, splat(15)); }
inline Vec high(Vec x) { return wasm_u8x16_shr(x, 4); }
constexpr bool kShuffles = true;
inline Vec table(const uint8_t *t) { return load(t); }
inline Vec lookup(Vec t, Vec i) { return wasm_i8x16_swizzle(t, i); }
inline Vec rotr3(Vec x) { return wasm_v128_or(wasm_u8x16_shr(x, 3), wasm_i8x16_shl(x, 5)); }
// a ^ b - 2 at most 14 and even: a ^ b even in 2 .. 16.
inline Vec lengthOk(Vec a, Vec b) {
    const Vec x = wasm_i8x16_sub(wasm_v128_xor(a, b), splat(2));
    const Vec even = wasm_i8x16_eq(wasm_v128_and(x, splat(1)), splat(0));
    return wasm_v128_and(wasm_u8x16_le(x, splat(14)), even);
}
inline uint64_t bits(const Vec *v) {
    uint64_t m = 0;
    for (unsigned j = 0; j < 4; ++j) m |= uint64_t{wasm_i8x16_bitmask(v[j])} << (16 * j);
    return m;
}

#include "scan/prefilter_template.h"

} // namespace

RUVEDAZ_PREFILTER_DEFINE(wasm)

} // namespace ruvedaz::scan::detail

#endif
