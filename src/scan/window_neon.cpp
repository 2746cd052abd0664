// SPDX-License-Identifier: MIT
// The window kernel on 16-byte NEON vectors, part of every AArch64 CPU.
#include <algorithm>
#include <cstring>

#include "frame/cpu_features.h"
#include "scan/window_kernels.h"
#include "scan/window_table.h"

#if RUVEDAZ_KERNELS_NEON
#include <arm_neon.h>

namespace ruvedaz::scan::detail {

namespace {

#define RUVEDAZ_KERNEL_TARGET

// NEON has no byte mask: each lane keeps its bit of a byte, and three
// rounds of pairwise adds gather the 16 bits (the family is little-endian).
inline uint32_t mask16(uint8x16_t v) {
    static constexpr uint8_t kBit[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    uint8x16_t x = vandq_u8(v, vld1q_u8(kBit));
    x = vpaddq_u8(x, x);
    x = vpaddq_u8(x, x);
    x = vpaddq_u8(x, x);
    return vgetq_lane_u16(vreinterpretq_u16_u8(x), 0);
}

inline WindowClasses classes16(const uint8_t *x, const uint8_t *a, const uint8_t *b) {
    const uint8x16_t c = vsubq_u8(veorq_u8(vld1q_u8(x), vld1q_u8(a)), vld1q_u8(b));
    // Below 0x20 but tab, line feed, carriage return; and 0x7F.
    const uint8x16_t kept =
        vorrq_u8(vorrq_u8(vceqq_u8(c, vdupq_n_u8('\t')), vceqq_u8(c, vdupq_n_u8('\n'))),
                 vceqq_u8(c, vdupq_n_u8('\r')));
    const uint8x16_t stop =
        vorrq_u8(vbicq_u8(vcleq_u8(c, vdupq_n_u8(0x1F)), kept), vceqq_u8(c, vdupq_n_u8(0x7F)));
    const uint8x16_t digit = vcleq_u8(vsubq_u8(c, vdupq_n_u8('0')), vdupq_n_u8(9));
    return {mask16(stop), mask16(digit), mask16(vceqq_u8(c, vdupq_n_u8('}')))};
}

#include "scan/window_template.h"

} // namespace

RUVEDAZ_WINDOW_DEFINE(neon)

} // namespace ruvedaz::scan::detail

#endif
