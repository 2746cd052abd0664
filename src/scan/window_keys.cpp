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

    start_.emplace(keys_);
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
           start_->memoryBytes();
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
