// SPDX-License-Identifier: MIT
// The stream transform on 16-byte NEON vectors, part of every AArch64 CPU.
// See transform_pattern.h for how the key bytes are laid out so that each
// vector needs two loads of them.
#include "frame/cpu_features.h"
#include "stream/transform.h"
#include "stream/transform_pattern.h"
#include "stream/transform_vector.h"

#if RUVEDAZ_KERNELS_NEON
#include <arm_neon.h>

namespace ruvedaz::detail {

namespace {

constexpr size_t kWidth = 16;
constexpr size_t kUnroll = 4;
constexpr size_t kStep = kWidth * kUnroll;
constexpr size_t kReach = kStep + 2;
// expandShortKey writes whole vectors of 16.
constexpr size_t kExpandSlack = 16;
static_assert(kStep <= pattern::kMaxStep);

template <bool kEncode> inline uint8x16_t combine(uint8x16_t x, const uint8_t *r) {
    const uint8x16_t a = vld1q_u8(r);
    const uint8x16_t b = vld1q_u8(r + 2);
    return ruvedaz::detail::combine<kEncode>(x, a, b);
}

template <bool kEncode> inline void vector(uint8_t *out, const uint8_t *in, const uint8_t *r) {
    vst1q_u8(out, combine<kEncode>(vld1q_u8(in), r));
}

// The first h bytes of a run, h < 16, with one vector whose other bytes
// keep the input's values; see pattern::misalignment.
template <bool kEncode>
inline void head(uint8_t *out, const uint8_t *in, const uint8_t *r, size_t h) {
    const uint8x16_t x = vld1q_u8(in);
    const uint8x16_t first = vld1q_u8(kFirstBytes.bytes + 32 - h);
    vst1q_u8(out, vbslq_u8(first, combine<kEncode>(x, r), x));
}

// R[0 .. total) for keys of up to 16 bytes: table lookups in the key by
// indexes j mod n, sixteen at a time. Writes total rounded up to 16.
void expandShortKey(uint8_t *r, const uint8_t *key, uint32_t n, size_t total) {
    uint8_t padded[16] = {};
    for (uint32_t j = 0; j < n; ++j) padded[j] = key[j];
    const uint8x16_t bytes = vld1q_u8(padded);
    const uint8x16_t nv = vdupq_n_u8(static_cast<uint8_t>(n));
    static constexpr uint8_t kIota[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    // Indexes below 2n back below n: subtract n where idx >= n.
    const auto reduce = [nv](uint8x16_t idx) {
        return vsubq_u8(idx, vandq_u8(vcgeq_u8(idx, nv), nv));
    };
    uint8x16_t idx = vld1q_u8(kIota);
    for (uint32_t t = n; t < 16; t += n) idx = reduce(idx);
    uint32_t step = 16;
    while (step >= n) step -= n;
    const uint8x16_t advance = vdupq_n_u8(static_cast<uint8_t>(step));
    for (size_t o = 0; o < total; o += 16) {
        vst1q_u8(r + o, vqtbl1q_u8(bytes, idx));
        idx = reduce(vaddq_u8(idx, advance));
    }
}

inline void expandPattern(uint8_t *r, const uint8_t *key, uint32_t n, size_t total) {
    if (n <= 16)
        expandShortKey(r, key, n, total);
    else
        pattern::expandKey(r, key, n, total);
}

// NEON is the baseline of AArch64: no target attribute.
#define RUVEDAZ_KERNEL_TARGET
#include "stream/transform_template.h"

} // namespace

uint32_t streamEncode_neon(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key,
                           uint32_t n, uint32_t k) {
    return run<true>(out, in, len, key, n, k);
}

uint32_t streamDecode_neon(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key,
                           uint32_t n, uint32_t k) {
    return run<false>(out, in, len, key, n, k);
}

} // namespace ruvedaz::detail

#endif
