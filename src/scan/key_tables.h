// SPDX-License-Identifier: MIT
// Keys as the scanner's cheap tests use them: per-key tables built through
// the library's transform, the keys in use in a stream, and the keys of one
// length grouped so that one table lookup per byte serves them all.
#ifndef RUVEDAZ_SCAN_KEY_TABLES_H
#define RUVEDAZ_SCAN_KEY_TABLES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ruvedaz/scan.hpp"
#include "scan/prefilter_kernels.h"

namespace ruvedaz::scan::detail {

struct WindowKey;

// The library's own functions do the work, through its exported interface
// alone: the scanner links against the shared library as well as the static
// one. Lengths here stay far below 2^31.
inline int32_t len32(size_t n) { return static_cast<int32_t>(n); }

// Decodes len >= 1 bytes from key position k into out, which has room for
// len + 1; returns the position after them.
uint32_t decodeRun(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key, uint32_t n,
                   uint32_t k);

// The byte that encodes plain at key position 0.
uint8_t encodedAtStart(uint8_t plain, const uint8_t *key, uint32_t n);

// The key a KeySeed gives.
std::vector<uint8_t> seedKey(const uint8_t *seed);

// A key with what the cheap tests need, built through the library's
// transform so that no rule of it is restated here.
struct KeyTables {
    std::vector<uint8_t> key;
    uint32_t n = 0;
    uint8_t brace = 0; // encodes '{' at key position 0
    // n <= kMaxTextKey: dec[p * 256 + x] is x decoded at key position p.
    std::vector<uint8_t> dec;
    // q[r * 256 + x], bit f: x at a stream offset t with t mod n = r decodes
    // to a text byte in a message starting at an offset = f mod n. Rows n to
    // n + 15 repeat the first ones, so that a window reads 16 rows on.
    std::vector<uint64_t> q;
    // The same in 16 bits when n <= 16.
    std::vector<uint16_t> q16;
};

// The tables of a key, shared with every scanner that holds them.
std::shared_ptr<const KeyTables> makeTables(std::span<const uint8_t> key);

// A key in use in one stream: for messages that start in [from, until).
struct ActiveKey {
    std::shared_ptr<const KeyTables> t;
    KeySource source;
    uint64_t sourceOffset;
    uint64_t from;
    uint64_t until;
    // For KeySource::time: the window key, which the scanner's WindowKeys
    // keeps.
    const WindowKey *time = nullptr;
};

// Keys of one length share a table: key i of the group has the bits
// i * n to i * n + n - 1, so that one lookup per byte serves them all (four
// derived keys are one group of 48 bits).
struct TextGroup {
    // rows point into q and q16, whose buffers a move keeps and a copy would not.
    TextGroup() = default;
    TextGroup(const TextGroup &) = delete;
    TextGroup &operator=(const TextGroup &) = delete;
    TextGroup(TextGroup &&) = default;
    TextGroup &operator=(TextGroup &&) = default;
    ~TextGroup() = default;

    uint32_t n = 0;
    uint64_t all = 0;
    std::vector<const ActiveKey *> keys;
    std::vector<uint64_t> q;
    // The same in 16 bits when the group has no more: a quarter of the cache.
    std::vector<uint16_t> q16;
    // The rows the worker reads: q and q16, or a lone key's own tables,
    // which a scanner of a short piece (a packet) then need not copy.
    const uint64_t *rows = nullptr;
    const uint16_t *rows16 = nullptr; // or null
};

// The keys in use over a range of start offsets, indexed for the worker:
// the text groups, and the keys by the byte that encodes '{' under them, so
// that a start offset costs one lookup whatever the number of keys.
struct KeySet {
    std::vector<TextGroup> groups;
    // byBrace[braceStart[x] .. braceStart[x + 1]): the keys whose brace is x.
    std::array<uint32_t, 257> braceStart{};
    std::vector<const ActiveKey *> byBrace;
    // The first two bytes of their messages, for the prefilter kernels.
    KeyStarts starts;

    [[nodiscard]] std::span<const ActiveKey *const> withBrace(uint8_t x) const {
        return {byBrace.data() + braceStart[x], braceStart[x + 1] - braceStart[x]};
    }
};

// keys must outlive the set and stay where they are.
KeySet indexKeys(const std::vector<ActiveKey> &keys);

} // namespace ruvedaz::scan::detail

#endif
