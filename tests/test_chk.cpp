// SPDX-License-Identifier: MIT
// The check value: verification, completion, and the internal scans.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "chk/chkvalue.h"
#include "ruvedaz.h"
#include "test_support.h"
#include "vectors/known_answers.h"

namespace ruvedaz::test {
namespace {

Bytes textOf(const ChkVector &v) { return Bytes(v.text, v.text + v.len); }

Bytes concat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

int32_t check(const Bytes &text, int32_t expected) {
    return QX_checkChkValue(text.data(), static_cast<int32_t>(text.size()), expected);
}

TEST(ChkValue, KnownAnswersVerifyAndComplete) {
    for (const ChkVector &v : kChkVectors) {
        const Bytes text = textOf(v);
        EXPECT_EQ(check(text, v.value), 0) << v.name;
        EXPECT_EQ(check(text, v.value + 1), -1) << v.name;

        Guarded buf(text, RUVEDAZ_CHK_ROOM);
        buf[text.size()] = 0; // terminated text: the byte after the colon is no quote
        ASSERT_EQ(appendChkValue(buf.data(), v.len), v.newLen) << v.name;
        const Bytes completion = toBytes(v.completion);
        EXPECT_EQ(buf.bytes(text.size(), static_cast<size_t>(v.newLen)), completion) << v.name;
        EXPECT_EQ(buf[static_cast<size_t>(v.newLen)], 0) << v.name;
        EXPECT_TRUE(buf.untouchedFrom(static_cast<size_t>(v.newLen) + 1)) << v.name;

        const Bytes completed = buf.bytes(0, static_cast<size_t>(v.newLen));
        EXPECT_EQ(check(completed, v.value), 0) << v.name;
        // Another value by flipping a bit: v.value - 1 overflows at INT32_MIN.
        EXPECT_EQ(check(completed, v.value ^ 1), -1) << v.name;
    }
}

TEST(ChkValue, MostNegativeValueUsesAllThirteenBytes) {
    const ChkVector &v = kChkVectors[RUVEDAZ_COUNT_OF(kChkVectors) - 1];
    ASSERT_EQ(v.value, INT32_MIN);
    EXPECT_EQ(v.newLen, v.len + 12);
    Guarded buf(textOf(v), RUVEDAZ_CHK_ROOM);
    EXPECT_EQ(appendChkValue(buf.data(), v.len), v.len + 12);
    EXPECT_TRUE(buf.untouchedFrom(static_cast<size_t>(v.len) + RUVEDAZ_CHK_ROOM));
}

TEST(ChkValue, CompletedTextVerifiesWhateverFollowsTheBrace) {
    const Bytes completed = concat(textOf(kChkVectors[0]), toBytes("12755}"));
    EXPECT_EQ(check(concat(completed, Bytes{0}), 12755), 0) << "length counting the 0 byte";
    EXPECT_EQ(check(concat(completed, Bytes{0x0D, 0x0A}), 12755), 0)
        << "a line end after the brace";
    EXPECT_EQ(check(concat(textOf(kChkVectors[0]), toBytes("999}")), 12755), 0)
        << "the number in the text is not read";
}

TEST(ChkValue, CompletionReplacesWhatFollowsTheColon) {
    const Bytes worked = textOf(kChkVectors[0]);
    const Bytes expected = concat(worked, toBytes("12755}"));
    {
        Guarded buf(concat(worked, Bytes{' ', 0}), RUVEDAZ_CHK_ROOM);
        ASSERT_EQ(appendChkValue(buf.data(), 14), 19);
        EXPECT_EQ(buf.bytes(0, 19), expected);
        EXPECT_EQ(buf[19], 0);
    }
    {
        // An earlier, longer value: its tail stays after the new 0 byte.
        const Bytes earlier = concat(worked, concat(toBytes("123456789012}"), Bytes{0}));
        Guarded buf(earlier, 0);
        ASSERT_EQ(appendChkValue(buf.data(), 26), 19);
        EXPECT_EQ(buf.bytes(0, 19), expected);
        EXPECT_EQ(buf[19], 0);
        EXPECT_EQ(buf.bytes(20, 27), concat(toBytes("89012}"), Bytes{0}));
    }
    {
        // Completing completed text again changes nothing.
        Guarded buf(concat(expected, Bytes{0}), RUVEDAZ_CHK_ROOM);
        ASSERT_EQ(appendChkValue(buf.data(), 19), 19);
        EXPECT_EQ(buf.bytes(0, 20), concat(expected, Bytes{0}));
    }
}

TEST(ChkValue, QuotedCheckValueMovesTheKeyStart) {
    const Bytes quoted = concat(textOf(kChkVectors[0]), toBytes("\"5\"}"));
    EXPECT_EQ(findLastKeyStart(quoted.data(), 17, -1), 11);
    EXPECT_EQ(check(quoted, 12854), 0);
    EXPECT_EQ(check(quoted, 12755), -1);

    Guarded buf(quoted, RUVEDAZ_CHK_ROOM);
    ASSERT_EQ(appendChkValue(buf.data(), 17), 19);
    const Bytes completed = buf.bytes(0, 19);
    EXPECT_EQ(completed, concat(textOf(kChkVectors[0]), toBytes("12854}")));
    EXPECT_EQ(check(completed, 12854), -1) << "the completed text computes 12755";
    EXPECT_EQ(check(completed, 12755), 0);

    // Text ending with its colon, followed in its buffer by a double quote.
    Guarded quoteAfter(concat(textOf(kChkVectors[0]), Bytes{'"'}), RUVEDAZ_CHK_ROOM);
    ASSERT_EQ(appendChkValue(quoteAfter.data(), 13), 19);
    EXPECT_EQ(quoteAfter.bytes(13, 19), toBytes("12854}"));
}

TEST(ChkValue, VerificationReadsNothingPastTheLength) {
    // The buffer is exactly the text; a byte past it would be a read overflow.
    const Bytes worked = textOf(kChkVectors[0]);
    auto exact = std::make_unique<uint8_t[]>(worked.size());
    std::memcpy(exact.get(), worked.data(), worked.size());
    EXPECT_EQ(QX_checkChkValue(exact.get(), 13, 12755), 0);
}

TEST(ChkValue, ScansOnTheWorkedExample) {
    const Bytes w = textOf(kChkVectors[0]);
    EXPECT_EQ(findValueStart(w.data(), 13), 13);
    EXPECT_EQ(findValueStart(w.data(), 12), 5);
    EXPECT_EQ(findLastKeyStart(w.data(), 13, 12), 9);
    EXPECT_EQ(calcChkValue(w.data(), 0, 9), 12755);
    EXPECT_EQ(calcChkValue(w.data(), 9, 0), 0) << "start above end visits nothing";
    EXPECT_EQ(calcChkValue(w.data(), 0, 3), 220);
}

// Every number of digits, both signs and both ends of the range, against
// the "%d" of the C library (the C locale's digits are ASCII).
TEST(ChkValue, WritesTheValueAsPrintfDoes) {
    std::vector<int32_t> values{0, INT32_MAX, INT32_MIN, INT32_MIN + 1};
    for (int64_t power = 1; power <= 1000000000; power *= 10)
        for (int64_t v : {power - 1, power, power + 1, 5 * power, -power, -(power - 1)})
            values.push_back(static_cast<int32_t>(v));
    // The digit count starts from the bit width: both sides of each power of 2.
    for (int64_t power = 2; power <= 0x80000000LL; power *= 2)
        for (int64_t v : {power - 1, power, -(power - 1), -power})
            values.push_back(static_cast<int32_t>(v));
    // The last eight digits come from a fraction of 10^8: both sides of each
    // multiple, where it is nearest 0 and 1, and values spread over the range.
    for (int64_t high = 1; high <= 21; ++high)
        for (int64_t v : {high * 100000000 - 1, high * 100000000, -high * 100000000})
            values.push_back(static_cast<int32_t>(v));
    for (uint32_t i = 0; i < 20000; ++i) values.push_back(static_cast<int32_t>(i * 2654435761U));
    for (int32_t value : values) {
        char expected[16];
        const int n = std::snprintf(expected, sizeof expected, "%d", value);
        Guarded buf(3 + RUVEDAZ_CHK_ROOM);
        ASSERT_EQ(writeChkValue(buf.data(), 3, value), 3 + n + 1) << value;
        Bytes want(expected, expected + n);
        want.push_back('}');
        want.push_back(0);
        EXPECT_EQ(buf.bytes(3, static_cast<size_t>(3 + n + 2)), want) << value;
        EXPECT_TRUE(buf.untouchedFrom(static_cast<size_t>(3 + n + 2))) << value;
        EXPECT_EQ(buf.bytes(0, 3), Bytes(3, Guarded::kFill)) << value;
    }
}

TEST(ChkValue, ZeroByteInTheSpanIsOrdinary) {
    // add 5, add 0, multiply by 0 -> 0, subtract 1 -> -1.
    const Bytes text{5, 0, 0, 1, '"', 'c', '"', ':'};
    EXPECT_EQ(check(text, -1), 0);
}

TEST(ChkContract, RejectedTextFailsAndCompletionWritesNothing) {
    struct Case {
        const char *name;
        Bytes text;
        int32_t len;
    };
    const Case cases[] = {
        {"no colon", toBytes("{\"a\"\"c\""), 7},
        {"length 0", toBytes("{\"c\":"), 0},
        {"negative length", toBytes("{\"c\":"), -4},
        {"most negative length", toBytes("{\"c\":"), INT32_MIN}, // length - 1 overflowed
        {"colon only past the length", toBytes("{\"c\":"), 4},
        {"no double quote", toBytes("{'c':"), 5},
        {"one double quote", toBytes("{c\":"), 4},
        {"colon first", toBytes(":"), 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(QX_checkChkValue(c.text.data(), c.len, 0), -1) << c.name;
        EXPECT_EQ(QX_checkChkValue(c.text.data(), c.len, 123), -1) << c.name;
        Guarded buf(c.text, RUVEDAZ_CHK_ROOM);
        EXPECT_EQ(appendChkValue(buf.data(), c.len), -1) << c.name;
        EXPECT_EQ(buf.bytes(0, c.text.size()), c.text) << c.name;
        EXPECT_TRUE(buf.untouchedFrom(c.text.size())) << c.name;
    }
    EXPECT_EQ(QX_checkChkValue(nullptr, 5, 0), -1);
    EXPECT_EQ(appendChkValue(nullptr, 5), -1);
}

} // namespace
} // namespace ruvedaz::test
