// Helpers shared by the fast check-value kernels: folding counted bytes that
// have already been separated from the skipped ones (see chkvalue_lanes.cpp
// for why groups of four counted bytes are affine maps).
#ifndef RUVEDAZ_CHK_CHKVALUE_GROUPS_H
#define RUVEDAZ_CHK_CHKVALUE_GROUPS_H

#include <cstddef>
#include <cstdint>

namespace ruvedaz::chkgroups {

// Input bytes examined per round of compaction; the buffer of counted bytes
// is a stack array of this size.
constexpr size_t kChunk = 1024;

inline uint32_t s8(uint8_t byte) {
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(byte)));
}

// v after the counted bytes c[0 .. len), len a multiple of 8, starting in
// phase 0.
inline uint32_t foldPairs(uint32_t v, const uint8_t *c, size_t len) {
    for (size_t j = 0; j < len; j += 8) {
        const uint32_t m0 = s8(c[j + 2]);
        const uint32_t a0 = (s8(c[j]) + s8(c[j + 1])) * m0 - s8(c[j + 3]);
        const uint32_t m1 = s8(c[j + 6]);
        const uint32_t a1 = (s8(c[j + 4]) + s8(c[j + 5])) * m1 - s8(c[j + 7]);
        v = (m1 * m0) * v + (m1 * a0 + a1);
    }
    return v;
}

// v after the last counted bytes c[0 .. len), starting in phase 0; len < 32.
inline uint32_t foldTail(uint32_t v, const uint8_t *c, size_t len) {
    for (size_t j = 0; j < len; ++j) {
        const uint32_t x = s8(c[j]);
        switch (j & 3U) {
        case 2: v *= x; break;
        case 3: v -= x; break;
        default: v += x; break;
        }
    }
    return v;
}

} // namespace ruvedaz::chkgroups

#endif
