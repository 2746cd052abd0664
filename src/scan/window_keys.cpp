// SPDX-License-Identifier: MIT
#include "scan/window_keys.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "ruvedaz/detail/format.h"
#include "scan/scanner.h"
#include "scan/seed.h"
#include "scan/text.h"

#if !defined(__wasm__) && !(defined(__MINGW32__) && !defined(_GLIBCXX_HAS_GTHREADS))
#include <mutex>
#define RUVEDAZ_WINDOW_LOCK 1
#endif

namespace ruvedaz::scan::detail {

namespace {

// The seeds a producer writes: from 1970 (year byte 70) to 2155 (255).
const int64_t kFirstSecond = 0;
const int64_t kLastSecond = daysFromCivil(2156, 1, 1) * 86400 - 1;

struct KeyHash {
    size_t operator()(const DerivedKey &k) const {
        // The first four bytes are a product of the time fields, the rest its
        // digits: mixing the first eight is enough.
        uint64_t h = 0;
        for (size_t i = 0; i < 8; ++i) h = h << 8 | k[i];
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ULL;
        return static_cast<size_t>(h ^ (h >> 32));
    }
};

} // namespace

std::optional<std::string> keyWindowProblem(KeyWindow window) {
    if (window.until < window.from)
        return "the key window ends (" + formatUtc(civilFromEpoch(window.until).utc) +
               ") before it starts (" + formatUtc(civilFromEpoch(window.from).utc) + ")";
    if (window.from < kFirstSecond || window.until > kLastSecond)
        return std::string(
            "the key window must lie within 1970 to 2155, the years a KeySeed holds");
    if (window.until - window.from + 1 > ScanOptions::kMaxKeyWindow)
        return "the key window is " + std::to_string(window.until - window.from + 1) +
               " seconds long; at most " + std::to_string(ScanOptions::kMaxKeyWindow) +
               " (8 days) are tried";
    return std::nullopt;
}

WindowKeys::WindowKeys(KeyWindow window) : window_(window) {
    if (const auto problem = keyWindowProblem(window))
        throw std::invalid_argument("ruvedaz scan: " + *problem);

    // Each second's seed, its key through QX_getKey: the key derivation is
    // the library's alone.
    std::unordered_map<DerivedKey, uint32_t, KeyHash> index;
    uint8_t seed[RUVEDAZ_SEED_LEN] = {};
    uint8_t key[RUVEDAZ_KEY_BUF_LEN] = {};
    for (int64_t s = window.from; s <= window.until; ++s) {
        const CivilTime c = civilFromEpoch(s);
        format::seedWriteTime(seed, c.utc.year - 1900, c.yearDay, c.weekDay, c.utc.month - 1,
                              c.utc.day, c.utc.hour, c.utc.minute, c.utc.second);
        QX_getKey(key, nullptr, seed);
        DerivedKey k{};
        std::copy(key, key + RUVEDAZ_KEY_LEN, k.begin());
        const auto [it, added] = index.try_emplace(k, static_cast<uint32_t>(keys_.size()));
        if (added) {
            WindowKey w{k, {}, s, s, 1};
            for (size_t i = 0; i < w.pattern.size(); ++i) w.pattern[i] = k[i % RUVEDAZ_KEY_LEN];
            keys_.push_back(w);
        } else {
            WindowKey &w = keys_[it->second];
            w.last = s;
            ++w.seconds;
        }
    }

    keys_.shrink_to_fit();
    byBytes_.resize(keys_.size());
    for (uint32_t i = 0; i < byBytes_.size(); ++i) byBytes_[i] = i;
    std::sort(byBytes_.begin(), byBytes_.end(),
              [&](uint32_t a, uint32_t b) { return keys_[a].key < keys_[b].key; });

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
    for (const WindowKey &w : keys_)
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
    for (size_t i = 0; i < keys_.size(); ++i) {
        const WindowKey &w = keys_[i];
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
    table_ = {pairs_.data(),    space_.data(),        spaceKey_.data(), quote_.data(),
              quoteKey_.data(), spaceTriples_.data(), keys_.data(),     most};
}

const WindowKey *WindowKeys::find(std::span<const uint8_t> key) const {
    if (key.size() != RUVEDAZ_KEY_LEN) return nullptr;
    DerivedKey k{};
    std::copy(key.begin(), key.end(), k.begin());
    const auto it =
        std::lower_bound(byBytes_.begin(), byBytes_.end(), k,
                         [&](uint32_t i, const DerivedKey &x) { return keys_[i].key < x; });
    return it != byBytes_.end() && keys_[*it].key == k ? &keys_[*it] : nullptr;
}

size_t WindowKeys::memoryBytes() const {
    return keys_.capacity() * sizeof(WindowKey) + byBytes_.capacity() * sizeof(uint32_t) +
           pairs_.capacity() * sizeof(uint32_t) + space_.capacity() +
           spaceKey_.capacity() * sizeof(uint32_t) + quote_.capacity() +
           quoteKey_.capacity() * sizeof(uint32_t) + spaceTriples_.capacity() * sizeof(uint64_t);
}

std::shared_ptr<const WindowKeys> windowKeys(KeyWindow window) {
#ifdef RUVEDAZ_WINDOW_LOCK
    static std::mutex lock;
    const std::lock_guard<std::mutex> held(lock);
#endif
    // The last window built stays while no scanner holds it: one file or
    // capture after another under the same window.
    static std::weak_ptr<const WindowKeys> shared;
    static std::shared_ptr<const WindowKeys> last;
    if (auto k = shared.lock();
        k && k->window().from == window.from && k->window().until == window.until)
        return k;
    auto k = std::make_shared<const WindowKeys>(window);
    shared = k;
    last = k;
    return k;
}

} // namespace ruvedaz::scan::detail
