// Portable fast check value, for CPUs without a vector kernel.
//
// The plain loop is add, add, multiply, subtract over the counted bytes, with
// a branch per byte on the skipped quotes and on the phase. Two observations
// remove both:
// - Skipping is compaction: the counted bytes, written one after the other
//   (a store per byte, the write index advancing by 0 or 1), are in phase 0,
//   1, 2, 3 by their index mod 4, so the cycle needs no phase variable.
// - Four counted bytes c0..c3 make the affine map
//     v -> ((v + c0 + c1) * c2) - c3 = c2 * v + ((c0 + c1) * c2 - c3),
//   and two such maps compose into one: (m1 m0, m1 a0 + a1). The serial
//   chain is then one multiply and one add per eight counted bytes; the rest
//   of the work is independent and overlaps.
#include "chk/chkvalue.h"
#include "chk/chkvalue_groups.h"

namespace ruvedaz {

int32_t chkValue_lanes(const uint8_t *text, int32_t start, int32_t end) {
    if (start >= end) return 0;
    uint8_t counted[chkgroups::kChunk];
    uint32_t v = 0;
    size_t have = 0; // counted bytes waiting in `counted`, a multiple of 8 after each round
    auto i = static_cast<size_t>(start);
    const auto stop = static_cast<size_t>(end);
    while (i < stop) {
        const size_t take =
            stop - i < chkgroups::kChunk - have ? stop - i : chkgroups::kChunk - have;
        for (size_t j = 0; j < take; ++j) {
            const uint8_t byte = text[i + j];
            counted[have] = byte;
            have += static_cast<size_t>(byte != '"' && byte != '\'');
        }
        i += take;
        const size_t whole = have & ~size_t{7};
        v = chkgroups::foldPairs(v, counted, whole);
        for (size_t j = whole; j < have; ++j) counted[j - whole] = counted[j];
        have -= whole;
    }
    return static_cast<int32_t>(chkgroups::foldTail(v, counted, have));
}

} // namespace ruvedaz
