// SPDX-License-Identifier: MIT
// The stream transform on 16-byte WebAssembly SIMD128 vectors, for engines
// that validate them (the loader picks the module built with this kernel, or
// the scalar one). See transform_pattern.h for how the key bytes are laid
// out so that each vector needs two loads of them.
#include "frame/cpu_features.h"
#include "stream/transform.h"
#include "stream/transform_pattern.h"
#include "stream/transform_vector.h"

#if RUVEDAZ_KERNELS_WASM
#include <wasm_simd128.h>

namespace ruvedaz::detail {

namespace {

constexpr size_t kWidth = 16;
constexpr size_t kUnroll = 8;
constexpr size_t kStep = kWidth * kUnroll;
constexpr size_t kReach = kStep + 2;
// expandShortKey writes whole vectors of 16.
constexpr size_t kExpandSlack = 16;
static_assert(kStep <= pattern::kMaxStep);

template <bool kEncode>
inline void vectorPair(uint8_t *out, const uint8_t *in, const uint8_t *ra, const uint8_t *rb) {
    const v128_t x = wasm_v128_load(in);
    wasm_v128_store(out, combine<kEncode>(x, wasm_v128_load(ra), wasm_v128_load(rb)));
}

template <bool kEncode> inline void vector(uint8_t *out, const uint8_t *in, const uint8_t *r) {
    vectorPair<kEncode>(out, in, r, r + 2);
}

// Steps of eight vectors: fewer loop branches per byte, which the engine's
// code feels more than a native loop does.
template <bool kEncode> inline void step(uint8_t *out, const uint8_t *in, const uint8_t *r) {
    // Safe in place: each vector is loaded before it is stored, and they do
    // not overlap.
    for (size_t v = 0; v < kUnroll; ++v)
        vector<kEncode>(out + v * kWidth, in + v * kWidth, r + v * kWidth);
}

// The same vectors from the last to the first, for the runs that go
// backward (pattern::runsBackward).
template <bool kEncode>
inline void stepBackward(uint8_t *out, const uint8_t *in, const uint8_t *r) {
    for (size_t v = kUnroll; v-- > 0;)
        vector<kEncode>(out + v * kWidth, in + v * kWidth, r + v * kWidth);
}

// The first h bytes of a run, h < 16, with one vector whose other bytes
// keep the input's values; see pattern::misalignment.
template <bool kEncode>
inline void head(uint8_t *out, const uint8_t *in, const uint8_t *r, size_t h) {
    const v128_t x = wasm_v128_load(in);
    const v128_t first = wasm_v128_load(kFirstBytes.bytes + 32 - h);
    const v128_t y = combine<kEncode>(x, wasm_v128_load(r), wasm_v128_load(r + 2));
    wasm_v128_store(out, wasm_v128_bitselect(y, x, first));
}

// R[0 .. total) for keys of up to 16 bytes: table lookups in the key by
// indexes j mod n, sixteen at a time. Writes total rounded up to 16.
void expandShortKey(uint8_t *r, const uint8_t *key, uint32_t n, size_t total) {
    uint8_t padded[16] = {};
    for (uint32_t j = 0; j < n; ++j) padded[j] = key[j];
    const v128_t bytes = wasm_v128_load(padded);
    const v128_t nv = wasm_i8x16_splat(static_cast<int8_t>(n));
    // Indexes below 2n back below n: subtract n where idx >= n.
    const auto reduce = [nv](v128_t idx) {
        return wasm_i8x16_sub(idx, wasm_v128_and(wasm_u8x16_ge(idx, nv), nv));
    };
    v128_t idx = wasm_i8x16_make(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (uint32_t t = n; t < 16; t += n) idx = reduce(idx);
    uint32_t step = 16;
    while (step >= n) step -= n;
    const v128_t advance = wasm_i8x16_splat(static_cast<int8_t>(step));
    for (size_t o = 0; o < total; o += 16) {
        wasm_v128_store(r + o, wasm_i8x16_swizzle(bytes, idx));
        idx = reduce(wasm_i8x16_add(idx, advance));
    }
}

inline void expandPattern(uint8_t *r, const uint8_t *key, uint32_t n, size_t total) {
    if (n <= 16)
        expandShortKey(r, key, n, total);
    else
        pattern::expandKey(r, key, n, total);
}

#define RUVEDAZ_KERNEL_PAIRS
#define RUVEDAZ_KERNEL_STEPS
// The module is built with SIMD128 throughout: no target attribute.
#define RUVEDAZ_KERNEL_TARGET
#include "stream/transform_template.h"

} // namespace

uint32_t streamEncode_wasm(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key,
                           uint32_t n, uint32_t k) {
    return run<true>(out, in, len, key, n, k);
}

uint32_t streamDecode_wasm(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key,
                           uint32_t n, uint32_t k) {
    return run<false>(out, in, len, key, n, k);
}

} // namespace ruvedaz::detail

#endif
