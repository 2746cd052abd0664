// SPDX-License-Identifier: MIT
// The keys of a time window: every second's key is among them with the
// seconds that give it, and the start table lists exactly the keys under
// which a message can start with each pair of encoded bytes.
#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

#include "ruvedaz.h"
#include "ruvedaz/detail/format.h"
#include "scan/seed.h"
#include "scan/text.h"
#include "scan/window_keys.h"
#include "stream/clock.h"
#include "test_support.h"

namespace ruvedaz::test {
namespace {

using scan::DerivedKey;
using scan::KeyWindow;
using scan::WindowKeys;

// The key of the seed a producer writes at second s, its fields from the C
// library's UTC conversion.
DerivedKey producerKey(int64_t s) {
    TimeFields t{};
    EXPECT_TRUE(toUtc(s, &t));
    uint8_t seed[RUVEDAZ_SEED_LEN] = {};
    format::seedWriteTime(seed, t.year, t.yearDay, t.weekDay, t.month, t.monthDay, t.hour, t.minute,
                          t.second);
    uint8_t key[RUVEDAZ_KEY_BUF_LEN];
    EXPECT_EQ(QX_getKey(key, nullptr, seed), RUVEDAZ_KEY_LEN);
    DerivedKey k{};
    std::copy(key, key + RUVEDAZ_KEY_LEN, k.begin());
    return k;
}

int64_t at(int year, unsigned month, unsigned day, int hour = 0) {
    return scan::daysFromCivil(year, month, day) * 86400 + int64_t{hour} * 3600;
}

// Windows across the dates where a seed's signed bytes turn: the year byte
// at 2028, the day of the year at 128 and at 256, a leap day.
struct WindowCase {
    const char *name;
    KeyWindow window;
};
const WindowCase kWindows[] = {
    {"new year 2028", {at(2027, 12, 31, 23), at(2028, 1, 1, 1)}},
    {"day 128 of a leap year", {at(2028, 5, 7, 23), at(2028, 5, 8, 1)}},
    {"day 256 of a common year", {at(2027, 9, 13, 23), at(2027, 9, 14, 1)}},
    {"leap day", {at(2024, 2, 28, 23), at(2024, 3, 1, 1)}},
    {"one second", {at(2026, 6, 1, 12), at(2026, 6, 1, 12)}},
};

TEST(WindowKeys, EverySecondsKeyIsThereWithTheSecondsThatGiveIt) {
    for (const WindowCase &c : kWindows) {
        const WindowKeys w(c.window);
        std::map<DerivedKey, std::vector<int64_t>> expected;
        for (int64_t s = c.window.from; s <= c.window.until; ++s)
            expected[producerKey(s)].push_back(s);
        ASSERT_EQ(w.keys().size(), expected.size()) << c.name;
        for (const scan::WindowKey &k : w.keys()) {
            const auto it = expected.find(k.key);
            ASSERT_NE(it, expected.end()) << c.name << ": a key no second of the window gives";
            EXPECT_EQ(k.first, it->second.front()) << c.name;
            EXPECT_EQ(k.last, it->second.back()) << c.name;
            EXPECT_EQ(k.seconds, it->second.size()) << c.name;
        }
    }
}

TEST(WindowKeys, TheStartTableListsExactlyTheKeysThatEncodeEachPair) {
    const WindowKeys w(kWindows[0].window);
    std::set<std::tuple<uint32_t, uint8_t, unsigned>> expected;
    for (uint32_t i = 0; i < w.keys().size(); ++i)
        for (unsigned c = 0; c < 256; ++c) {
            if (!scan::mayFollowBrace(static_cast<uint8_t>(c))) continue;
            const uint8_t plain[3] = {'{', static_cast<uint8_t>(c), 0};
            uint8_t enc[3];
            int32_t n = 0;
            QX_encodeSendData(enc, plain, 3, &n, w.keys()[i].key.data(), RUVEDAZ_KEY_LEN);
            expected.insert({i, static_cast<uint8_t>(c), unsigned{enc[0]} << 8 | enc[1]});
            // The third byte decodes with the key bytes the candidate keeps.
            const auto cands = w.startingWith(enc[0], enc[1]);
            const auto hit = std::find_if(cands.begin(), cands.end(), [&](const auto &x) {
                return x.key == i && x.second == c;
            });
            ASSERT_NE(hit, cands.end());
            EXPECT_EQ(format::decodeByte(enc[2], hit->atThird, hit->aheadThird), 0);
        }
    size_t listed = 0;
    for (unsigned pair = 0; pair < 65536; ++pair)
        for (const scan::StartCandidate &x :
             w.startingWith(static_cast<uint8_t>(pair >> 8), static_cast<uint8_t>(pair))) {
            EXPECT_TRUE(expected.count({x.key, x.second, pair})) << pair;
            ++listed;
        }
    EXPECT_EQ(listed, expected.size());
}

TEST(WindowKeys, WindowsOutOfBoundsAreRefusedWithTheReason) {
    const int64_t t = at(2026, 6, 1);
    const struct {
        KeyWindow window;
        const char *says;
    } cases[] = {
        {{t, t - 1}, "ends"},
        {{t, t + scan::ScanOptions::kMaxKeyWindow}, "at most"},
        {{-1, 10}, "1970 to 2155"},
        {{at(2155, 12, 31, 23), at(2156, 1, 1, 1)}, "1970 to 2155"},
    };
    for (const auto &c : cases) {
        try {
            const WindowKeys w(c.window);
            ADD_FAILURE() << c.says << ": accepted";
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

} // namespace
} // namespace ruvedaz::test
