// SPDX-License-Identifier: MIT
// The quick test of the time-window keys as kernels: for each start offset
// of a range, the window keys under which a message could start there and
// still verify. A hit goes to the full check of member text; an offset and
// key that are no hit cannot verify. Every kernel gives exactly the hits of
// the scalar reference, in its order.
//
// Under a key, a message starts '{', then white space or a quote: the first
// two encoded bytes pick the table's candidates (WindowTable). After white
// space the third byte must be white space or a quote, which rejects all
// but 6 in 256 of those; after a quote it is any member byte, so what
// decides is whether the text reaches a digit and '}' (where a check value
// can end) before a byte member text cannot hold, in its first kQuickLen
// bytes. On random bytes that stops within 9 bytes on average: one 16-byte
// vector decides six in seven.
#ifndef RUVEDAZ_SCAN_WINDOW_KERNELS_H
#define RUVEDAZ_SCAN_WINDOW_KERNELS_H

#include <cstddef>
#include <cstdint>

#include "ruvedaz.h"
#include "ruvedaz/detail/format.h"
#include "scan/text.h"

namespace ruvedaz::scan::detail {

struct WindowKey;

// Bytes of member text decoded before a candidate goes to the full check:
// under a wrong key nearly every one stops within them.
constexpr size_t kQuickLen = 64;
// A key's 12 bytes and its first 20 again: the bytes from message offset j
// on decode with pattern[j % 12 ..] and pattern[j % 12 + 2 ..], 16 at a time.
constexpr size_t kPatternLen = 32;

// The start table, as the kernels read it (WindowKeys builds it). For the
// pair of encoded bytes b0 b1, pair = pairAt(them):
//   the white-space candidates are [pairs[2 * pair], pairs[2 * pair + 2]):
//   space[2 * i] and space[2 * i + 1] are the key bytes 2 and 4 that
//   decode the third byte, spaceKey[i] the key;
//   the quote candidates are [pairs[2 * pair + 1], pairs[2 * pair + 3]):
//   quote[kPatternLen * i ..] is the key's pattern, quoteKey[i] the key.
// A key's index is into keys.
struct WindowTable {
    const uint32_t *pairs; // 2 * 65536 + 2
    const uint8_t *space;
    const uint32_t *spaceKey;
    const uint8_t *quote;
    const uint32_t *quoteKey;
    // Bit tripleAt(b0 b1 b2) set when a white-space candidate of the pair
    // takes the third byte b2: 2^24 bits.
    const uint64_t *spaceTriples;
    const WindowKey *keys;
    size_t mostPerPair; // the most candidates a pair lists, both kinds
};

// Of 16 decoded bytes, bit i set where byte i is no member byte, a digit, a
// '}': what a vector kernel's primitive gives.
struct WindowClasses {
    uint32_t stop;
    uint32_t digit;
    uint32_t close;
};

// The table's index of the two or three bytes at p: b0 | b1 << 8 | b2 << 16,
// what a little-endian load of them gives.
inline size_t pairAt(const uint8_t *p) { return size_t{p[0]} | size_t{p[1]} << 8; }
inline size_t tripleAt(const uint8_t *p) { return pairAt(p) | size_t{p[2]} << 16; }

// A key under which a message may start at an offset.
struct WindowHit {
    uint32_t offset; // from the p the kernel was given
    uint32_t key;
};

// The hits of offsets [0, count) of p, into out, in offset order and, at an
// offset, the white-space candidates' before the quote ones'. The bytes
// p[0 .. size) may be read, size >= count + 2; a message at offset s can be
// read to min(size - s, maxLen). The kernel stops before an offset when out
// might not hold its hits (fewer than mostPerPair places left of cap), and
// returns the offsets done, *hits the hits written.
using WindowHitsFn = size_t (*)(const uint8_t *p, size_t count, size_t size, size_t maxLen,
                                const WindowTable &t, WindowHit *out, size_t cap, size_t *hits);

struct WindowKernels {
    WindowHitsFn hits;
    const char *name;
};

#define RUVEDAZ_WINDOW_KERNELS(family)                                                             \
    size_t windowHits_##family(const uint8_t *p, size_t count, size_t size, size_t maxLen,         \
                               const WindowTable &t, WindowHit *out, size_t cap, size_t *hits)

// The reference, always built.
RUVEDAZ_WINDOW_KERNELS(scalar);
// Built where cmake/RuvedazKernels.cmake says, and chosen only when the CPU
// has their instruction set.
RUVEDAZ_WINDOW_KERNELS(sse2);
RUVEDAZ_WINDOW_KERNELS(avx2);
RUVEDAZ_WINDOW_KERNELS(neon);
RUVEDAZ_WINDOW_KERNELS(wasm);

// The kernels for a CPU with this feature word (frame/cpu_features.h), as
// selectPrefilterKernels chooses.
WindowKernels selectWindowKernels(uint32_t features);
const WindowKernels &windowKernels();

// Whether member text at text, which may be read to avail, could end with
// a check value under the key with this pattern: from byte 2 on, a '}'
// after a digit comes before any byte member text cannot hold, or the
// text goes on past kQuickLen. Bytes 0 and 1 are taken to be '{' and a
// byte that may follow it. The reference of the kernels' test.
inline bool mayEnd(const uint8_t *text, size_t avail, const uint8_t *pattern) {
    const size_t last = avail < kQuickLen ? avail : kQuickLen;
    bool digit = false;
    for (size_t j = 2; j < last; ++j) {
        const uint8_t c =
            format::decodeByte(text[j], pattern[j % RUVEDAZ_KEY_LEN],
                               pattern[(j + RUVEDAZ_FORMAT_KEY_AHEAD) % RUVEDAZ_KEY_LEN]);
        if (!isMemberByte(c)) return false;
        if (c == '}' && digit) return true;
        digit = c >= '0' && c <= '9';
    }
    return last < avail;
}

// The third byte after '{' and white space: white space again or a quote.
inline bool mayFollowSpace(const uint8_t *text, const uint8_t *keyBytes2And4) {
    return mayFollowBrace(format::decodeByte(text[2], keyBytes2And4[0], keyBytes2And4[1]));
}

// The hits at offset s of p (avail as for windowHits), appended at out[n]:
// the reference's step, and the vector kernels' near the end of the bytes.
size_t windowHitsAt(const uint8_t *p, size_t s, size_t avail, const WindowTable &t, WindowHit *out,
                    size_t n);

} // namespace ruvedaz::scan::detail

#endif
