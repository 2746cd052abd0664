// SPDX-License-Identifier: MIT
// QX_getKey: producing seeds through the clock seam and taking them back.
#include <cstring>

#include "ruvedaz.h"
#include "stream/clock.h"
#include "test_support.h"
#include "vectors/known_answers.h"

namespace ruvedaz::test {
namespace {

int64_t gInstant = 0;
bool fixedClock(int64_t *now) {
    *now = gInstant;
    return true;
}
bool failingClock(int64_t * /*now*/) { return false; }

class KeyTest : public ::testing::Test {
protected:
    void TearDown() override { setClockForTesting(nullptr); }
    static void useInstant(int64_t t) {
        gInstant = t;
        setClockForTesting(&fixedClock);
    }
};

TEST_F(KeyTest, ProducedSeedsAndKeysMatchKnownAnswers) {
    for (const KeyVector &v : kKeyVectors) {
        useInstant(v.unixTime);
        Guarded key(15);
        Guarded seed(10);
        seed[0] = 0x3C;
        ASSERT_EQ(QX_getKey(key.data(), seed.data(), nullptr), 12) << v.name;
        EXPECT_EQ(seed[0], 0x3C) << v.name << ": byte 0 belongs to the caller";
        EXPECT_EQ(seed.bytes(1, 10), Bytes(v.seed + 1, v.seed + 10)) << v.name;
        EXPECT_TRUE(seed.guardsIntact()) << v.name;
        const size_t written = static_cast<size_t>(v.terminatorAt) + 1;
        EXPECT_EQ(key.bytes(0, written), Bytes(v.keyBuf, v.keyBuf + written)) << v.name;
        EXPECT_TRUE(key.untouchedFrom(written)) << v.name << ": written past the 0 byte";
    }
}

TEST_F(KeyTest, TakenSeedsGiveTheSameKey) {
    for (const KeyVector &v : kKeyVectors) {
        setClockForTesting(&failingClock); // taking a seed reads no clock
        uint8_t seed[10];
        std::memcpy(seed, v.seed, sizeof seed);
        for (const uint8_t head : {uint8_t{0x00}, uint8_t{0x08}, uint8_t{0xFF}}) {
            seed[0] = head;
            seed[1] = static_cast<uint8_t>(head ^ 0x5A); // timeLen has no effect
            uint8_t key[15];
            std::memset(key, 0xA5, sizeof key);
            ASSERT_EQ(QX_getKey(key, nullptr, seed), 12) << v.name;
            const size_t written = static_cast<size_t>(v.terminatorAt) + 1;
            EXPECT_EQ(Bytes(key, key + written), Bytes(v.keyBuf, v.keyBuf + written)) << v.name;
            for (size_t i = written; i < 15; ++i) EXPECT_EQ(key[i], 0xA5);
            for (size_t i = 4; i < 12; ++i) EXPECT_TRUE(key[i] >= '0' && key[i] <= '9');
        }
    }
}

TEST_F(KeyTest, ProducerAndReceiverAgreeOverManyInstants) {
    // One instant every 7 hours 13 minutes and 17 seconds, 2000 to 2160:
    // every day-of-year and year byte, negative ones included.
    for (int64_t t = 946684800; t < 5996000000; t += 7 * 3600 + 13 * 60 + 17) {
        useInstant(t);
        uint8_t seed[10] = {};
        uint8_t produced[15];
        uint8_t taken[15];
        ASSERT_EQ(QX_getKey(produced, seed, nullptr), 12);
        ASSERT_EQ(QX_getKey(taken, nullptr, seed), 12);
        ASSERT_EQ(0, std::memcmp(produced, taken, 12)) << t;
    }
}

TEST_F(KeyTest, SameSecondSameSeed) {
    useInstant(1797805510);
    uint8_t s1[10] = {};
    uint8_t s2[10] = {};
    uint8_t k1[15];
    uint8_t k2[15];
    ASSERT_EQ(QX_getKey(k1, s1, nullptr), 12);
    ASSERT_EQ(QX_getKey(k2, s2, s1), 12); // seedIn is ignored when seedOut is given
    EXPECT_EQ(0, std::memcmp(s1, s2, 10));
    EXPECT_EQ(0, std::memcmp(k1, k2, 15));
}

TEST_F(KeyTest, SignedTimeBytes) {
    // A year byte of 128 counts as -128: the key of a seed holding 0x80 is
    // the key of a seed holding -128 written as a signed byte, and differs
    // from what 128 as an unsigned value would give.
    uint8_t seed[10] = {0, 8, 0x80, 10, 3, 4, 5, 6, 7, 8};
    uint8_t key[15];
    ASSERT_EQ(QX_getKey(key, nullptr, seed), 12);
    const uint32_t y = static_cast<uint32_t>(-128);
    const uint32_t p = (10U + 6U + 1U) * y * (3U + 7U + 1U) * (4U + 8U + 1U) * 5U;
    EXPECT_EQ(key[0], static_cast<uint8_t>(p));
    EXPECT_EQ(key[3], static_cast<uint8_t>(p >> 24));
}

TEST_F(KeyTest, AnySeedIsAccepted) {
    std::mt19937 rng(4);
    for (int i = 0; i < 1000; ++i) {
        const Bytes seed = randomBytes(rng, 10);
        uint8_t key[15];
        ASSERT_EQ(QX_getKey(key, nullptr, seed.data()), 12);
        int zeroAt = -1;
        for (int j = 12; j < 15 && zeroAt < 0; ++j)
            if (key[j] == 0) zeroAt = j;
        ASSERT_GE(zeroAt, 12);
        for (int j = 4; j < zeroAt; ++j) ASSERT_TRUE(key[j] >= '0' && key[j] <= '9');
    }
}

TEST_F(KeyTest, FailuresWriteNothing) {
    const uint8_t seedIn[10] = {0, 8, 126, 97, 0, 11, 20, 22, 25, 10};
    struct Case {
        const char *name;
        ClockFn clock;
        int64_t instant;
        bool nullKey;
        bool produce;
        bool nullSeedIn;
    };
    const Case cases[] = {
        {"null key buffer, producing", nullptr, 0, true, true, false},
        {"null key buffer, taking", nullptr, 0, true, false, false},
        {"both seed pointers null", nullptr, 0, false, false, true},
        {"clock fails", &failingClock, 0, false, true, false},
        {"instant the UTC conversion rejects", &fixedClock, INT64_MAX, false, true, false},
    };
    for (const auto &c : cases) {
        setClockForTesting(c.clock);
        gInstant = c.instant;
        Guarded key(15);
        Guarded seed(10);
        EXPECT_EQ(QX_getKey(c.nullKey ? nullptr : key.data(), c.produce ? seed.data() : nullptr,
                            c.nullSeedIn ? nullptr : seedIn),
                  0)
            << c.name;
        EXPECT_TRUE(key.untouchedFrom(0)) << c.name;
        EXPECT_TRUE(seed.untouchedFrom(0)) << c.name;
    }
}

} // namespace
} // namespace ruvedaz::test
