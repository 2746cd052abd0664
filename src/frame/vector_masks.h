// SPDX-License-Identifier: MIT
// Constant masks shared by the vector kernels.
#ifndef RUVEDAZ_FRAME_VECTOR_MASKS_H
#define RUVEDAZ_FRAME_VECTOR_MASKS_H

#include <cstddef>
#include <cstdint>

namespace ruvedaz::detail {

// 32 bytes of 0xFF, then 32 of 0: an unaligned load at 32 - h gives the mask
// of the first h bytes of a vector, without a table per h.
struct FirstBytesMask {
    uint8_t bytes[64];
};
constexpr FirstBytesMask makeFirstBytesMask() {
    FirstBytesMask mask{};
    for (size_t i = 0; i < 32; ++i) mask.bytes[i] = 0xFF;
    return mask;
}
inline constexpr FirstBytesMask kFirstBytes = makeFirstBytesMask();

} // namespace ruvedaz::detail

#endif
