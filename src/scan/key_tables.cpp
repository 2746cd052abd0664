// SPDX-License-Identifier: MIT
#include "scan/key_tables.h"

#include <algorithm>
#include <deque>
#include <string>
#include <unordered_map>

#include "ruvedaz.h"
#include "scan/config.h"
#include "scan/text.h"

#if RUVEDAZ_SCAN_THREADS
#include <mutex>
#endif

namespace ruvedaz::scan::detail {

uint32_t decodeRun(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key, uint32_t n,
                   uint32_t k) {
    int32_t outLen = 0;
    auto pos = static_cast<int32_t>(k);
    QX_decodeRecvData(out, in, len32(len), &outLen, key, static_cast<int32_t>(n), &pos);
    return static_cast<uint32_t>(pos);
}

uint8_t encodedAtStart(uint8_t plain, const uint8_t *key, uint32_t n) {
    uint8_t out = 0;
    int32_t outLen = 0;
    QX_encodeSendData(&out, &plain, 1, &outLen, key, static_cast<int32_t>(n));
    return out;
}

std::vector<uint8_t> seedKey(const uint8_t *seed) {
    uint8_t key[RUVEDAZ_KEY_BUF_LEN];
    const int32_t n = QX_getKey(key, nullptr, seed);
    return {key, key + n};
}

namespace {

std::shared_ptr<const KeyTables> buildTables(std::span<const uint8_t> key) {
    auto t = std::make_shared<KeyTables>();
    t->key.assign(key.begin(), key.end());
    t->n = static_cast<uint32_t>(key.size());
    t->brace = encodedAtStart('{', t->key.data(), t->n);
    if (t->n > kMaxTextKey) return t;
    const uint32_t n = t->n;
    // Byte x at index x * n + p sits at key position p.
    std::vector<uint8_t> in(256 * size_t{n});
    std::vector<uint8_t> out(in.size() + 1);
    for (uint32_t x = 0; x < 256; ++x)
        for (uint32_t p = 0; p < n; ++p) in[x * n + p] = static_cast<uint8_t>(x);
    decodeRun(out.data(), in.data(), in.size(), t->key.data(), n, 0);
    t->dec.resize(in.size());
    for (uint32_t x = 0; x < 256; ++x)
        for (uint32_t p = 0; p < n; ++p) t->dec[p * 256 + x] = out[x * n + p];
    // Bit j of phases[x]: x decodes to text at key position (n - j) mod n.
    // Phase f at residue r is position (r - f) mod n: that bit, rotated.
    const uint64_t all = n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
    std::vector<uint64_t> phases(256, 0);
    for (uint32_t p = 0; p < n; ++p) {
        const uint64_t bit = uint64_t{1} << ((n - p) % n);
        const uint8_t *row = t->dec.data() + size_t{p} * 256;
        for (uint32_t x = 0; x < 256; ++x)
            if (isTextByte(row[x])) phases[x] |= bit;
    }
    t->q.resize((size_t{n} + size_t{kWindow}) * 256);
    for (uint32_t r = 0; r < n + kWindow; ++r) {
        uint64_t *row = t->q.data() + size_t{r} * 256;
        const uint32_t by = r % n;
        if (r >= n) {
            std::copy_n(t->q.data() + size_t{by} * 256, 256, row);
        } else if (by == 0) {
            std::copy_n(phases.data(), 256, row);
        } else {
            for (uint32_t x = 0; x < 256; ++x)
                row[x] = ((phases[x] << by) | (phases[x] >> (n - by))) & all;
        }
    }
    if (all <= 0xFFFF) t->q16.assign(t->q.begin(), t->q.end());
    return t;
}

// Tables cost about a tenth of a millisecond a key: scanners of many short
// streams (files, flows) share them while any of them holds them.
constexpr size_t kRecentTables = 8;

} // namespace

std::shared_ptr<const KeyTables> makeTables(std::span<const uint8_t> key) {
#if RUVEDAZ_SCAN_THREADS
    static std::mutex lock;
#endif
    // Every key a scanner holds, by its bytes. Entries whose tables are gone
    // are swept when the map has doubled since the last sweep: a constant
    // share of the work per key, and at most twice the keys held.
    static std::unordered_map<std::string, std::weak_ptr<const KeyTables>> cache;
    static size_t sweepAt = 64;
    static std::deque<std::shared_ptr<const KeyTables>> recent;
    std::string name(key.begin(), key.end());
#if RUVEDAZ_SCAN_THREADS
    const std::lock_guard<std::mutex> held(lock);
#endif
    std::weak_ptr<const KeyTables> &entry = cache[name];
    if (auto t = entry.lock()) return t;
    auto t = buildTables(key);
    entry = t;
    // The last few stay while no scanner holds them: one stream after
    // another under the same keys.
    recent.push_back(t);
    if (recent.size() > kRecentTables) recent.pop_front();
    if (cache.size() >= sweepAt) {
        std::erase_if(cache, [](const auto &e) { return e.second.expired(); });
        sweepAt = std::max<size_t>(64, 2 * cache.size());
    }
    return t;
}

namespace {

std::vector<TextGroup> groupKeys(const std::vector<ActiveKey> &keys) {
    std::vector<TextGroup> groups;
    for (const ActiveKey &k : keys) {
        const uint32_t n = k.t->n;
        if (k.t->q.empty()) continue;
        auto g = std::find_if(groups.begin(), groups.end(), [&](const TextGroup &x) {
            return x.n == n && (x.keys.size() + 1) * n <= 64;
        });
        if (g == groups.end()) {
            groups.emplace_back();
            g = groups.end() - 1;
            g->n = n;
        }
        const auto shift = static_cast<unsigned>(g->keys.size() * n);
        // The table of the group is built once a second key joins it.
        if (g->keys.size() == 1) g->q = g->keys[0]->t->q;
        if (!g->keys.empty())
            for (size_t i = 0; i < g->q.size(); ++i) g->q[i] |= k.t->q[i] << shift;
        g->all |= (n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1) << shift;
        g->keys.push_back(&k);
    }
    for (TextGroup &g : groups) {
        if (g.keys.size() == 1) {
            // A key alone: its own tables serve as they are.
            g.rows = g.keys[0]->t->q.data();
            g.rows16 = g.keys[0]->t->q16.empty() ? nullptr : g.keys[0]->t->q16.data();
            g.q.clear();
            continue;
        }
        if (g.all <= 0xFFFF) g.q16.assign(g.q.begin(), g.q.end());
        g.rows = g.q.data();
        g.rows16 = g.q16.empty() ? nullptr : g.q16.data();
    }
    return groups;
}

} // namespace

KeySet indexKeys(const std::vector<ActiveKey> &keys) {
    KeySet set;
    set.groups = groupKeys(keys);
    std::array<uint32_t, 256> count{};
    for (const ActiveKey &k : keys) ++count[k.t->brace];
    for (unsigned x = 0; x < 256; ++x) {
        set.braceStart[x + 1] = set.braceStart[x] + count[x];
    }
    set.byBrace.resize(keys.size());
    std::array<uint32_t, 256> at{};
    std::copy(set.braceStart.begin(), set.braceStart.end() - 1, at.begin());
    for (const ActiveKey &k : keys) set.byBrace[at[k.t->brace]++] = &k;
    // Key i in class i mod 8; its second byte, where it has the tables to
    // tell, one that decodes to what may follow the brace (Worker::bracesAt).
    KeyStarts &st = set.starts;
    for (size_t i = 0; i < keys.size(); ++i) {
        const KeyTables &t = *keys[i].t;
        const auto bit = static_cast<uint8_t>(1U << (i % 8));
        st.lo0[t.brace & 15] |= bit;
        st.hi0[t.brace >> 4] |= bit;
        for (unsigned y = 0; y < 256; ++y) {
            if (!t.dec.empty() && !mayFollowBrace(t.dec[(1 % t.n) * 256 + y])) continue;
            st.lo1[y & 15] |= bit;
            st.hi1[y >> 4] |= bit;
        }
        st.any = true;
    }
    completeKeyStarts(st);
    return set;
}

} // namespace ruvedaz::scan::detail
