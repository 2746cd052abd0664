// SPDX-License-Identifier: MIT
// Messages under the keys of chosen seconds, as a peer whose clock read that
// second sends them, for the tests of time windows.
#ifndef RUVEDAZ_TESTS_WINDOW_FIXTURES_H
#define RUVEDAZ_TESTS_WINDOW_FIXTURES_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chk/chkvalue.h"
#include "ruvedaz.h"
#include "ruvedaz/detail/format.h"
#include "scan/seed.h"
#include "scan/window_keys.h"
#include "stream/clock.h"

namespace ruvedaz::test::window {

using Key = scan::detail::DerivedKey;

// The key of the seed a producer writes at second s, its fields from the C
// library's UTC conversion.
inline Key producerKey(int64_t s) {
    detail::TimeFields t{};
    EXPECT_TRUE(detail::toUtc(s, &t));
    uint8_t seed[RUVEDAZ_SEED_LEN] = {};
    format::seedWriteTime(seed, t.year, t.yearDay, t.weekDay, t.month, t.monthDay, t.hour, t.minute,
                          t.second);
    uint8_t key[RUVEDAZ_KEY_BUF_LEN];
    EXPECT_EQ(QX_getKey(key, nullptr, seed), RUVEDAZ_KEY_LEN);
    Key k{};
    std::copy(key, key + RUVEDAZ_KEY_LEN, k.begin());
    return k;
}

// Member text with its check value, encoded under the key of second s.
inline std::vector<uint8_t> messageAt(int64_t s, const std::string &memberText) {
    std::vector<uint8_t> text(memberText.begin(), memberText.end());
    text.resize(text.size() + RUVEDAZ_CHK_ROOM);
    const int32_t len =
        detail::appendChkValue(text.data(), static_cast<int32_t>(memberText.size()));
    text.resize(static_cast<size_t>(len));
    const Key key = producerKey(s);
    std::vector<uint8_t> out(text.size());
    int32_t n = 0;
    QX_encodeSendData(out.data(), text.data(), len, &n, key.data(), RUVEDAZ_KEY_LEN);
    return out;
}

// The nearest second from s on, stepping by step (+1 or -1), whose key no
// second of the window gives: one just outside it.
inline int64_t outsideFrom(const scan::detail::WindowKeys &w, int64_t s, int step) {
    while (w.find(producerKey(s)) != nullptr) s += step;
    return s;
}

inline int64_t utcSeconds(const scan::UtcTime &t) {
    return scan::daysFromCivil(t.year, static_cast<unsigned>(t.month),
                               static_cast<unsigned>(t.day)) *
               86400 +
           t.hour * 3600 + t.minute * 60 + t.second;
}

// A finding under a window key stands for second s: s is among the seconds
// from its first to its last, and exactly it when only one gives the key.
inline void expectStandsFor(const scan::Finding &f, int64_t s) {
    ASSERT_EQ(f.keySource, scan::KeySource::time);
    ASSERT_TRUE(f.seedTime && f.timeLast);
    const int64_t first = utcSeconds(*f.seedTime);
    const int64_t last = utcSeconds(*f.timeLast);
    EXPECT_LE(first, s);
    EXPECT_GE(last, s);
    EXPECT_GE(f.timeCount, 1U);
    if (f.timeCount == 1) {
        EXPECT_EQ(first, s);
    }
    const Key k = producerKey(s);
    EXPECT_TRUE(std::equal(f.key.begin(), f.key.end(), k.begin(), k.end()));
}

} // namespace ruvedaz::test::window

#endif
