// SPDX-License-Identifier: MIT
#include "scan/window_table.h"

#include <algorithm>

#include "ruvedaz/detail/format.h"
#include "scan/text.h"

namespace ruvedaz::scan::detail {

StartTable::StartTable(const std::vector<WindowKey> &keys) {
    // The table: each key under each byte that may follow '{', encoded
    // through the library; counted first, then placed.
    std::vector<uint8_t> followers;
    for (unsigned c = 0; c < 256; ++c)
        if (mayFollowBrace(static_cast<uint8_t>(c))) followers.push_back(static_cast<uint8_t>(c));
    const auto pairOf = [](const DerivedKey &k, uint8_t second) {
        const uint8_t plain[2] = {'{', second};
        uint8_t enc[2] = {};
        int32_t outLen = 0;
        QX_encodeSendData(enc, plain, 2, &outLen, k.data(), RUVEDAZ_KEY_LEN);
        return pairAt(enc);
    };
    // Slot 2 * pair + 2 counts the pair's white-space candidates, 2 * pair +
    // 3 its quote ones; the sums then run over each kind alone.
    std::vector<uint32_t> count(2 * 65536 + 2, 0);
    for (const WindowKey &w : keys)
        for (const uint8_t c : followers) ++count[2 * pairOf(w.key, c) + (opensName(c) ? 3 : 2)];
    for (size_t i = 2; i < count.size(); ++i) count[i] += count[i - 2];
    pairs_ = count;
    space_.resize(2 * size_t{pairs_[2 * 65536]});
    spaceKey_.resize(pairs_[2 * 65536]);
    quote_.resize(kPatternLen * size_t{pairs_[2 * 65536 + 1]});
    quoteKey_.resize(pairs_[2 * 65536 + 1]);
    spaceTriples_.assign((size_t{1} << 24) / 64, 0);
    uint32_t most = 1;
    for (size_t pair = 0; pair < 65536; ++pair)
        most = std::max(most, pairs_[2 * pair + 2] - pairs_[2 * pair] + pairs_[2 * pair + 3] -
                                  pairs_[2 * pair + 1]);
    constexpr size_t third = 2;
    constexpr size_t aheadOfThird = (third + RUVEDAZ_FORMAT_KEY_AHEAD) % RUVEDAZ_KEY_LEN;
    for (size_t i = 0; i < keys.size(); ++i) {
        const WindowKey &w = keys[i];
        for (const uint8_t c : followers) {
            const size_t pair = pairOf(w.key, c);
            if (opensName(c)) {
                const uint32_t at = count[2 * pair + 1]++;
                std::copy(w.pattern.begin(), w.pattern.end(),
                          quote_.begin() + static_cast<ptrdiff_t>(kPatternLen * at));
                quoteKey_[at] = static_cast<uint32_t>(i);
            } else {
                const uint32_t at = count[2 * pair]++;
                space_[2 * size_t{at}] = w.key[third];
                space_[2 * size_t{at} + 1] = w.key[aheadOfThird];
                spaceKey_[at] = static_cast<uint32_t>(i);
                for (const uint8_t next : followers) {
                    const uint8_t enc[3] = {
                        static_cast<uint8_t>(pair), static_cast<uint8_t>(pair >> 8),
                        format::encodeByte(next, w.key[third], w.key[aheadOfThird])};
                    const size_t triple = tripleAt(enc);
                    spaceTriples_[triple / 64] |= uint64_t{1} << triple % 64;
                }
            }
        }
    }
    view_ = {pairs_.data(),    space_.data(),        spaceKey_.data(), quote_.data(),
             quoteKey_.data(), spaceTriples_.data(), keys.data(),      most};
}

size_t StartTable::memoryBytes() const {
    return pairs_.capacity() * sizeof(uint32_t) + space_.capacity() +
           spaceKey_.capacity() * sizeof(uint32_t) + quote_.capacity() +
           quoteKey_.capacity() * sizeof(uint32_t) + spaceTriples_.capacity() * sizeof(uint64_t);
}

} // namespace ruvedaz::scan::detail
