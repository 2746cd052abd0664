// SPDX-License-Identifier: MIT
// The start table of a set of keys. At an offset it gives the keys under
// which a message could start there: the first two bytes of member text
// decode to '{' and to a byte that may follow it, and those two encoded
// bytes depend on the first four key bytes alone. So the table, keyed by
// the two encoded bytes, lists for each pair the keys that make it (a day's
// window 2.3 a pair, a week's 16), in the form the window kernels read
// (window_kernels.h): each entry holds what the quick test of it reads, so
// that the test of most candidates touches nothing else.
#ifndef RUVEDAZ_SCAN_WINDOW_TABLE_H
#define RUVEDAZ_SCAN_WINDOW_TABLE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ruvedaz.h"
#include "scan/window_kernels.h"

namespace ruvedaz::scan::detail {

using DerivedKey = std::array<uint8_t, RUVEDAZ_KEY_LEN>;

// A distinct key of a window, and the seconds that give it.
struct WindowKey {
    DerivedKey key;
    // The key and its first 20 bytes again: the bytes from key position p
    // on decode with pattern[p ..] and pattern[p + 2 ..], 16 at a time.
    std::array<uint8_t, kPatternLen> pattern;
    int64_t first;    // the first second of the window that gives it
    int64_t last;     // the last one
    uint32_t seconds; // how many seconds of the window give it
};

class StartTable {
public:
    // The keys stay where they are while the table lives: it points at them.
    explicit StartTable(const std::vector<WindowKey> &keys);
    StartTable(const StartTable &) = delete;
    StartTable &operator=(const StartTable &) = delete;

    [[nodiscard]] const WindowTable &view() const { return view_; }

    // The candidates for the encoded bytes b0, b1 at a message's start: the
    // keys after which the second byte is white space, and those after
    // which it is a quote.
    [[nodiscard]] std::span<const uint32_t> spaceKeys(uint8_t b0, uint8_t b1) const {
        const uint8_t bytes[2] = {b0, b1};
        const size_t pair = pairAt(bytes);
        return {spaceKey_.data() + pairs_[2 * pair], spaceKey_.data() + pairs_[2 * pair + 2]};
    }
    [[nodiscard]] std::span<const uint32_t> quoteKeys(uint8_t b0, uint8_t b1) const {
        const uint8_t bytes[2] = {b0, b1};
        const size_t pair = pairAt(bytes);
        return {quoteKey_.data() + pairs_[2 * pair + 1], quoteKey_.data() + pairs_[2 * pair + 3]};
    }

    // Bytes it holds.
    [[nodiscard]] size_t memoryBytes() const;

private:
    std::vector<uint32_t> pairs_;
    std::vector<uint8_t> space_;
    std::vector<uint32_t> spaceKey_;
    std::vector<uint8_t> quote_;
    std::vector<uint32_t> quoteKey_;
    std::vector<uint64_t> spaceTriples_;
    WindowTable view_{};
};

} // namespace ruvedaz::scan::detail

#endif
