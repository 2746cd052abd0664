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
// bytes, lists for each pair the keys (with the second byte they decode
// to) that make it. On random bytes a pair lists about 0.9 keys for a day's
// window and 13 for a week's.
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

namespace ruvedaz::scan::detail {

using DerivedKey = std::array<uint8_t, RUVEDAZ_KEY_LEN>;

// A distinct key of the window, and the seconds that give it.
struct WindowKey {
    DerivedKey key;
    // The key and its first 20 bytes again: the bytes from key position p
    // on decode with pattern[p ..] and pattern[p + 2 ..], 16 at a time.
    std::array<uint8_t, 32> pattern;
    int64_t first;    // the first second of the window that gives it
    int64_t last;     // the last one
    uint32_t seconds; // how many seconds of the window give it
};

// A window key that may start a message at an offset, and what the test of
// the third byte needs.
struct StartCandidate {
    uint32_t key;       // index into WindowKeys::keys()
    uint8_t second;     // what the second byte decodes to
    uint8_t afterQuote; // 1 when that is the quote of the first name
    uint8_t atThird;    // the key bytes the third byte is decoded with
    uint8_t aheadThird;
};

class WindowKeys {
public:
    // Every second from `from` to `until`, both included. Throws
    // std::invalid_argument for a window that ends before it starts, that is
    // longer than ScanOptions::kMaxKeyWindow or that lies outside the years
    // a seed can hold (1970 to 2155).
    explicit WindowKeys(KeyWindow window);

    [[nodiscard]] KeyWindow window() const { return window_; }
    [[nodiscard]] const std::vector<WindowKey> &keys() const { return keys_; }

    // The candidates for the encoded bytes b0, b1 at a message's start.
    [[nodiscard]] std::span<const StartCandidate> startingWith(uint8_t b0, uint8_t b1) const {
        const size_t pair = size_t{b0} << 8 | b1;
        return {candidates_.data() + bucket_[pair], candidates_.data() + bucket_[pair + 1]};
    }

    // Where the pair's candidates are listed, for a prefetch.
    [[nodiscard]] const uint32_t *bucketOf(uint8_t b0, uint8_t b1) const {
        return bucket_.data() + (size_t{b0} << 8 | b1);
    }

    // The window key with these bytes, or null.
    [[nodiscard]] const WindowKey *find(std::span<const uint8_t> key) const;

    // Bytes the keys and the table hold.
    [[nodiscard]] size_t memoryBytes() const;

private:
    KeyWindow window_;
    std::vector<WindowKey> keys_;
    std::vector<uint32_t> byBytes_; // indexes into keys_ in the order of their bytes
    std::vector<uint32_t> bucket_;  // 65,537 starts into candidates_
    std::vector<StartCandidate> candidates_;
};

// What is wrong with a window WindowKeys refuses, or nothing.
std::optional<std::string> keyWindowProblem(KeyWindow window);

// The keys of a window, built once and shared while anyone holds them: the
// scanners of every flow of a capture use the same window.
std::shared_ptr<const WindowKeys> windowKeys(KeyWindow window);

} // namespace ruvedaz::scan::detail

#endif
