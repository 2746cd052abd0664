// SPDX-License-Identifier: MIT
// The prefilter kernels on 16-byte NEON vectors, part of every AArch64 CPU.
#include "frame/cpu_features.h"
#include "scan/prefilter_kernels.h"
#include "stream/transform_vector.h"

#if RUVEDAZ_KERNELS_NEON
#include <arm_neon.h>

namespace ruvedaz::scan::detail {

namespace {

#define RUVEDAZ_KERNEL_TARGET

constexpr size_t kWidth = 16;
using Vec = uint8x16_t;

inline Vec load(const uint8_t *p) { return vld1q_u8(p); }
inline Vec splat(uint8_t x) { return vdupq_n_u8(x); }
inline Vec eq(Vec a, Vec b) { return vceqq_u8(a, b); }
inline Vec atMost(Vec x, uint8_t limit) { return vcleq_u8(x, splat(limit)); }
inline Vec both(Vec a, Vec b) { return vandq_u8(a, b); }
inline Vec exclusive(Vec a, Vec b) { return veorq_u8(a, b); }
inline Vec select(Vec m, Vec a, Vec b) { return vbslq_u8(m, a, b); }
inline Vec low(Vec x) { return vandq_u8(x, splat(15)); }
inline Vec high(Vec x) { return vshrq_n_u8(x, 4); }
constexpr bool kShuffles = true;
inline Vec table(const uint8_t *t) { return load(t); }
inline Vec lookup(Vec t, Vec i) { return vqtbl1q_u8(t, i); }
inline Vec rotr3(Vec x) { return vorrq_u8(vshrq_n_u8(x, 3), vshlq_n_u8(x, 5)); }
// a ^ b - 2 at most 14 and even: a ^ b even in 2 .. 16.
inline Vec lengthOk(Vec a, Vec b) {
    const Vec x = vsubq_u8(veorq_u8(a, b), splat(2));
    return vbicq_u8(vcleq_u8(x, splat(14)), vtstq_u8(x, splat(1)));
}
// NEON has no byte mask: each lane keeps its bit of a byte, and three
// rounds of pairwise adds gather the 64 bits.
inline uint64_t bits(const Vec *v) {
    static constexpr uint8_t kBit[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const Vec weight = vld1q_u8(kBit);
    const Vec a = vpaddq_u8(vandq_u8(v[0], weight), vandq_u8(v[1], weight));
    const Vec b = vpaddq_u8(vandq_u8(v[2], weight), vandq_u8(v[3], weight));
    const Vec c = vpaddq_u8(a, b);
    return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(c, c)), 0);
}

#include "scan/prefilter_template.h"

} // namespace

RUVEDAZ_PREFILTER_DEFINE(neon)

} // namespace ruvedaz::scan::detail

#endif
