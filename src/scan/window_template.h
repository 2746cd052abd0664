// SPDX-License-Identifier: MIT
// The loop of the vector window kernels, shared by every instruction set.
// Each kernel file defines, before including this file, inside its anonymous
// namespace:
//
//   RUVEDAZ_KERNEL_TARGET  its target attribute, so that the loop inlines
//                          its primitive;
//   classes16(x, a, b)     of the 16 bytes (x[i] ^ a[i]) - b[i], the
//                          WindowClasses: bit i set where byte i is no
//                          member byte, a digit, a '}'.
//
// After its anonymous namespace, RUVEDAZ_WINDOW_DEFINE(family) defines the
// family's entry point with this loop.

// Bytes from a message's start the vector test reads: its last 16 bytes
// start at 50 and stop at kQuickLen.
inline constexpr size_t kVectorReach = 66;
// Offsets ahead whose table entries are fetched: a week's tables are larger
// than a core's cache.
inline constexpr size_t kAhead = 16;

inline constexpr uint64_t kSpaceFollowers = [] {
    uint64_t m = 0;
    for (unsigned c = 0; c < 64; ++c)
        if (mayFollowBrace(static_cast<uint8_t>(c))) m |= uint64_t{1} << c;
    return m;
}();
static_assert([] {
    for (unsigned c = 64; c < 256; ++c)
        if (mayFollowBrace(static_cast<uint8_t>(c))) return false;
    return true;
}());

// Whether bytes from j on (16 of them, the ones before kQuickLen) stop the
// test: 0 they cannot verify, 1 they may, 2 no verdict yet (*digit: the
// last byte was a digit).
RUVEDAZ_KERNEL_TARGET inline int verdict16(const uint8_t *text, size_t j, const uint8_t *pattern,
                                           bool *digit) {
    const size_t at = j % RUVEDAZ_KEY_LEN;
    const WindowClasses m =
        classes16(text + j, pattern + at, pattern + at + RUVEDAZ_FORMAT_KEY_AHEAD);
    const uint32_t valid = j + 16 <= kQuickLen ? 0xFFFFU : (1U << (kQuickLen - j)) - 1;
    const uint32_t stop = m.stop & valid;
    const uint32_t ends = m.close & (m.digit << 1 | (*digit ? 1U : 0U)) & valid;
    if ((ends & ((stop & (0U - stop)) - 1)) != 0) return 1; // all bits when no stop
    if (stop != 0) return 0;
    *digit = (m.digit >> 15 & 1U) != 0;
    return 2;
}

// mayEnd for a message with kVectorReach bytes readable, from byte j on.
RUVEDAZ_KERNEL_TARGET inline bool mayEndFrom(const uint8_t *text, const uint8_t *pattern, size_t j,
                                             bool digit) {
    for (; j < kQuickLen; j += 16)
        if (const int v = verdict16(text, j, pattern, &digit); v != 2) return v == 1;
    return true; // the text goes on past kQuickLen
}

// The four bytes at p as the table indexes them (pairAt, tripleAt): every
// family with vector kernels is little-endian.
inline uint32_t load32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void prefetch(const void *p) {
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// The offsets of a block go through three passes, so that what random
// bytes decide takes no branch: the first lists, for each offset, the quote
// candidates and whether any white-space one fits the third byte (one bit
// of WindowTable::spaceTriples); the second tests the first 16 bytes of
// each quote candidate listed; the last finishes the few left open, in
// offset order.
inline constexpr size_t kBlock = 256;
inline constexpr size_t kItems = 2048;

struct QuoteItem {
    uint32_t offset;
    uint32_t index; // into WindowTable::quote
};

// The quote candidates left open from q on whose offsets lie below `below`:
// their hits, and the next one.
RUVEDAZ_KERNEL_TARGET
inline size_t finishQuotes(const uint8_t *p, const WindowTable &t, const QuoteItem *items, size_t q,
                           size_t open, uint32_t below, WindowHit *out, size_t *n) {
    for (; q < open && items[q].offset < below; ++q) {
        const uint32_t at = items[q].index >> 2;
        if ((items[q].index & 1U) != 0 ||
            mayEndFrom(p + items[q].offset, t.quote + kPatternLen * size_t{at}, 18,
                       (items[q].index & 2U) != 0))
            out[(*n)++] = {items[q].offset, t.quoteKey[at]};
    }
    return q;
}

RUVEDAZ_KERNEL_TARGET
inline size_t windowLoop(const uint8_t *p, size_t count, size_t size, size_t maxLen,
                         const WindowTable &t, WindowHit *out, size_t cap, size_t *hits) {
    // Where kVectorReach bytes lie ahead of every offset; the rest offset
    // by offset.
    size_t vectorEnd = maxLen >= kVectorReach && size >= kVectorReach
                           ? std::min(count, size - kVectorReach + 1)
                           : 0;
    if (t.mostPerPair > kItems / 4) vectorEnd = 0;
    QuoteItem items[kItems];
    uint32_t spaced[kBlock];
    size_t n = 0;
    size_t s = 0;
    while (s < vectorEnd) {
        const size_t room = (cap - n) / t.mostPerPair;
        if (room == 0) break;
        const size_t last = std::min({vectorEnd, s + kBlock, s + room});
        // Pass 1. A pair's quote candidates two at a time, the second
        // counted only when it is one: a day's window lists 0.75 a pair.
        size_t listed = 0;
        size_t spaces = 0;
        for (; s < last && listed + t.mostPerPair + 1 <= kItems; ++s) {
            const uint8_t *text = p + s;
            if (s + kAhead + 4 <= size) {
                const uint32_t ahead = load32(text + kAhead);
                prefetch(t.spaceTriples + (ahead & 0xFFFFFFU) / 64);
                prefetch(t.quote + kPatternLen * size_t{t.pairs[2 * (ahead & 0xFFFFU) + 1]});
            }
            const uint32_t word = load32(text);
            const uint32_t triple = word & 0xFFFFFFU;
            spaced[spaces] = static_cast<uint32_t>(s);
            spaces += static_cast<size_t>(t.spaceTriples[triple / 64] >> triple % 64 & 1U);
            const uint32_t *pr = t.pairs + 2 * size_t{word & 0xFFFFU};
            const uint32_t end = pr[3];
            uint32_t i = pr[1];
            do {
                items[listed] = {static_cast<uint32_t>(s), i};
                listed += static_cast<size_t>(i < end);
                items[listed] = {static_cast<uint32_t>(s), i + 1};
                listed += static_cast<size_t>(i + 1 < end);
                i += 2;
            } while (i < end);
        }
        // Pass 2: each listed candidate's first 16 bytes; those that
        // neither reject nor accept it stay listed, with what they saw.
        size_t open = 0;
        for (size_t k = 0; k < listed; ++k) {
            const QuoteItem it = items[k];
            const uint8_t *text = p + it.offset;
            const uint8_t *pattern = t.quote + kPatternLen * size_t{it.index};
            const WindowClasses m = classes16(text + 2, pattern + 2, pattern + 4);
            const uint32_t ends = m.close & m.digit << 1;
            const bool accepted = (ends & ((m.stop & (0U - m.stop)) - 1)) != 0;
            items[open] = {it.offset,
                           it.index << 2 | (m.digit >> 15 & 1U) << 1 | (accepted ? 1U : 0U)};
            open += static_cast<size_t>(accepted || m.stop == 0);
        }
        // Pass 3, in offset order, at an offset the white-space candidates
        // first, as the reference gives them.
        size_t q = 0;
        for (size_t w = 0; w < spaces; ++w) {
            const uint32_t at = spaced[w];
            q = finishQuotes(p, t, items, q, open, at, out, &n);
            const uint8_t *text = p + at;
            const uint32_t *pr = t.pairs + 2 * pairAt(text);
            for (uint32_t i = pr[0]; i < pr[2]; ++i) {
                const uint32_t key = t.spaceKey[i];
                if (mayFollowSpace(text, t.space + 2 * size_t{i}) &&
                    mayEndFrom(text, t.keys[key].pattern.data(), 2, false))
                    out[n++] = {at, key};
            }
        }
        finishQuotes(p, t, items, q, open, UINT32_MAX, out, &n);
    }
    for (; s < count && cap - n >= t.mostPerPair; ++s)
        n = windowHitsAt(p, s, std::min(size - s, maxLen), t, out, n);
    *hits = n;
    return s;
}

#define RUVEDAZ_WINDOW_DEFINE(family)                                                              \
    size_t windowHits_##family(const uint8_t *p, size_t count, size_t size, size_t maxLen,         \
                               const WindowTable &t, WindowHit *out, size_t cap, size_t *hits) {   \
        return windowLoop(p, count, size, maxLen, t, out, cap, hits);                              \
    }
