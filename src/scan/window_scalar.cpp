// SPDX-License-Identifier: MIT
// The reference of the window kernels: the tests of one offset and key,
// byte by byte.
#include "scan/window_kernels.h"
#include "scan/window_table.h"

namespace ruvedaz::scan::detail {

size_t windowHitsAt(const uint8_t *p, size_t s, size_t avail, const WindowTable &t, WindowHit *out,
                    size_t n) {
    const uint8_t *text = p + s;
    const size_t pair = pairAt(text);
    const auto offset = static_cast<uint32_t>(s);
    for (uint32_t i = t.pairs[2 * pair]; i < t.pairs[2 * pair + 2]; ++i) {
        const uint32_t key = t.spaceKey[i];
        if (mayFollowSpace(text, t.space + 2 * size_t{i}) &&
            mayEnd(text, avail, t.keys[key].pattern.data()))
            out[n++] = {offset, key};
    }
    for (uint32_t i = t.pairs[2 * pair + 1]; i < t.pairs[2 * pair + 3]; ++i)
        if (mayEnd(text, avail, t.quote + kPatternLen * size_t{i}))
            out[n++] = {offset, t.quoteKey[i]};
    return n;
}

size_t windowHits_scalar(const uint8_t *p, size_t count, size_t size, size_t maxLen,
                         const WindowTable &t, WindowHit *out, size_t cap, size_t *hits) {
    size_t n = 0;
    size_t s = 0;
    for (; s < count && cap - n >= t.mostPerPair; ++s)
        n = windowHitsAt(p, s, size - s < maxLen ? size - s : maxLen, t, out, n);
    *hits = n;
    return s;
}

} // namespace ruvedaz::scan::detail
