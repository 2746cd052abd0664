// SPDX-License-Identifier: MIT
// The keys of a time window: every key a peer's clock could have made
// during it. A KeySeed holds a UTC time at one-second resolution and the key
// follows from the seed alone, so each second of the window gives one key;
// many seconds give the same one (a day's 86,400 about 11,000 keys).
//
// The start table finds, at an offset, the window keys under which a
// message could start there: the first two bytes of member text decode to
// '{' and to a byte that may follow it, and those two encoded bytes depend
// on the first four key bytes alone. So the table, keyed by the two encoded
// bytes, lists for each pair the keys that make it (window_kernels.h): a
// day's window 2.3 a pair, a week's 16. Each entry holds what the quick
// test reads, so that the test of most candidates touches nothing else.
#ifndef RUVEDAZ_SCAN_WINDOW_KEYS_H
#define RUVEDAZ_SCAN_WINDOW_KEYS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <vector>

#include "ruvedaz.h"
#include "ruvedaz/scan.hpp"
#include "scan/window_kernels.h"

namespace ruvedaz::scan::detail {

using DerivedKey = std::array<uint8_t, RUVEDAZ_KEY_LEN>;

// A distinct key of the window, and the seconds that give it.
struct WindowKey {
    DerivedKey key;
    // The key and its first 20 bytes again: the bytes from key position p
    // on decode with pattern[p ..] and pattern[p + 2 ..], 16 at a time.
    std::array<uint8_t, kPatternLen> pattern;
    int64_t first;    // the first second of the window that gives it
    int64_t last;     // the last one
    uint32_t seconds; // how many seconds of the window give it
};

class WindowKeys {
public:
    // Every second from `from` to `until`, both included. Throws
    // std::invalid_argument for a window that ends before it starts, that is
    // longer than ScanOptions::kMaxKeyWindow or that lies outside the years
    // a seed can hold (1970 to 2155).
    explicit WindowKeys(KeyWindow window);
    // table() points into it.
    WindowKeys(const WindowKeys &) = delete;
    WindowKeys &operator=(const WindowKeys &) = delete;

    [[nodiscard]] KeyWindow window() const { return window_; }
    [[nodiscard]] const std::vector<WindowKey> &keys() const { return keys_; }

    // The start table, as the kernels read it.
    [[nodiscard]] const WindowTable &table() const { return table_; }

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

    // The window key with these bytes, or null.
    [[nodiscard]] const WindowKey *find(std::span<const uint8_t> key) const;

    // Bytes the keys and the table hold.
    [[nodiscard]] size_t memoryBytes() const;

private:
    KeyWindow window_;
    std::vector<WindowKey> keys_;
    std::vector<uint32_t> byBytes_; // indexes into keys_ in the order of their bytes
    std::vector<uint32_t> pairs_;   // WindowTable::pairs
    std::vector<uint8_t> space_;
    std::vector<uint32_t> spaceKey_;
    std::vector<uint8_t> quote_;
    std::vector<uint32_t> quoteKey_;
    std::vector<uint64_t> spaceTriples_;
    WindowTable table_{};
};

// What is wrong with a window WindowKeys refuses, or nothing.
std::optional<std::string> keyWindowProblem(KeyWindow window);

// The keys of a window, built once and shared while anyone holds them: the
// scanners of every flow of a capture use the same window.
std::shared_ptr<const WindowKeys> windowKeys(KeyWindow window);

} // namespace ruvedaz::scan::detail

#endif
