// SPDX-License-Identifier: MIT
// The clock seam on the Windows C runtime, through the static library: the
// UTC conversion there is _gmtime64_s, which covers 1970 to 3000 (past the
// 2038 end of a 32-bit time_t) and rejects everything else, so QX_getKey must
// answer 0 and write nothing for instants outside that range. Prints
// "N passed, M failed".
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "ruvedaz.h"
#include "stream/clock.h"
#include "vectors/known_answers.h"

namespace {

int passed = 0;
int failed = 0;

void check(bool ok, const char *what, long long value) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAILED: %s (%lld)\n", what, value);
    }
}

int64_t gInstant = 0;
bool fixedClock(int64_t *now) {
    *now = gInstant;
    return true;
}
bool failingClock(int64_t *) { return false; }

bool sameFields(const ruvedaz::detail::TimeFields &a, const ruvedaz::detail::TimeFields &b) {
    return a.year == b.year && a.yearDay == b.yearDay && a.weekDay == b.weekDay &&
           a.month == b.month && a.monthDay == b.monthDay && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second;
}

} // namespace

int main() {
    using ruvedaz::detail::TimeFields;

    struct Instant {
        int64_t unixTime;
        TimeFields fields;
    };
    const Instant accepted[] = {
        {0, {70, 0, 4, 0, 1, 0, 0, 0}},
        {2147483647, {138, 18, 2, 0, 19, 3, 14, 7}},
        {2147483648, {138, 18, 2, 0, 19, 3, 14, 8}},
        {32535215999, {1100, 364, 3, 11, 31, 23, 59, 59}},
    };
    for (const Instant &c : accepted) {
        TimeFields t{};
        check(ruvedaz::detail::toUtc(c.unixTime, &t) && sameFields(t, c.fields), "toUtc",
              c.unixTime);
    }
    for (const KeyVector &v : kKeyVectors) {
        TimeFields t{};
        const bool ok = ruvedaz::detail::toUtc(v.unixTime, &t);
        const uint8_t got[8] = {static_cast<uint8_t>(t.year),     static_cast<uint8_t>(t.yearDay),
                                static_cast<uint8_t>(t.weekDay),  static_cast<uint8_t>(t.month),
                                static_cast<uint8_t>(t.monthDay), static_cast<uint8_t>(t.hour),
                                static_cast<uint8_t>(t.minute),   static_cast<uint8_t>(t.second)};
        check(ok && std::memcmp(got, v.seed + 2, 8) == 0, "toUtc of a known-answer instant",
              v.unixTime);
    }
    // Before 1970 the Windows conversion fails, where glibc gives a date:
    // the failure must reach the caller.
    const int64_t rejected[] = {-1, std::numeric_limits<int64_t>::min(),
                                std::numeric_limits<int64_t>::max()};
    for (const int64_t instant : rejected) {
        TimeFields t{};
        check(!ruvedaz::detail::toUtc(instant, &t), "toUtc accepted", instant);
    }
    // Past 3000 Windows fails and Wine goes on: either is fine, a wrong
    // date is not.
    {
        TimeFields t{};
        const bool ok = ruvedaz::detail::toUtc(32535216000, &t);
        check(!ok || sameFields(t, {1101, 0, 4, 0, 1, 0, 0, 0}), "toUtc of 3001-01-01",
              32535216000);
    }

    struct Produce {
        ruvedaz::detail::ClockFn clock;
        int64_t instant;
    };
    const Produce failures[] = {{&failingClock, 0}, {&fixedClock, -1}};
    for (const Produce &c : failures) {
        ruvedaz::detail::setClockForTesting(c.clock);
        gInstant = c.instant;
        uint8_t key[RUVEDAZ_KEY_BUF_LEN];
        uint8_t seed[RUVEDAZ_SEED_LEN];
        std::memset(key, 0xA5, sizeof key);
        std::memset(seed, 0xA5, sizeof seed);
        const int32_t result = QX_getKey(key, seed, nullptr);
        bool untouched = true;
        for (const uint8_t b : key) untouched = untouched && b == 0xA5;
        for (const uint8_t b : seed) untouched = untouched && b == 0xA5;
        check(result == 0 && untouched, "QX_getKey wrote a key for a failing clock", c.instant);
    }
    for (const KeyVector &v : kKeyVectors) {
        ruvedaz::detail::setClockForTesting(&fixedClock);
        gInstant = v.unixTime;
        uint8_t key[RUVEDAZ_KEY_BUF_LEN] = {};
        uint8_t seed[RUVEDAZ_SEED_LEN] = {};
        check(QX_getKey(key, seed, nullptr) == RUVEDAZ_KEY_LEN &&
                  std::memcmp(seed, v.seed, sizeof seed) == 0 &&
                  std::memcmp(key, v.keyBuf, static_cast<size_t>(v.terminatorAt) + 1) == 0,
              "seed and key produced at a known-answer instant", v.unixTime);
    }
    ruvedaz::detail::setClockForTesting(nullptr);

    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
