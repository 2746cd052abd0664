// SPDX-License-Identifier: MIT
// The self-keyed Bk blob.
#include <cstdlib>
#include <cstring>
#include <string>

#include "bk/bk.h"
#include "ruvedaz.h"
#include "test_support.h"
#include "vectors/known_answers.h"

namespace ruvedaz::test {
namespace {

constexpr size_t kHeader = RUVEDAZ_BK_HEADER_LEN;

const Bytes kText = toBytes("{\"name\":\"J\xC3\xB6rg\",'id':'42',\"chk\":");

Bytes keyOfLength(size_t n) {
    // push_back rather than indexing: GCC 12 at -O3 warns falsely
    // (stringop-overflow) on the indexed loop.
    Bytes key;
    for (size_t i = 0; i < n; ++i) key.push_back(static_cast<uint8_t>(0x91 + 37 * i));
    return key;
}

struct Encoded {
    Bytes completed; // the text buffer after the call, up to the new length
    Bytes blob;
    int32_t result;
};

Encoded encodeBk(const Bytes &text, const Bytes &key, uint8_t blobFill = Guarded::kFill) {
    Guarded textBuf(text, RUVEDAZ_CHK_ROOM);
    textBuf[text.size()] = 0;
    Guarded blob(kHeader + text.size() + RUVEDAZ_CHK_ROOM, blobFill);
    const int32_t result =
        QX_encodeBkData(textBuf.data(), static_cast<int32_t>(text.size()), key.data(),
                        static_cast<int32_t>(key.size()), blob.data());
    Encoded e{{}, {}, result};
    if (result <= 0) return e;
    const size_t completedLen = static_cast<size_t>(result) - kHeader;
    e.completed = textBuf.bytes(0, completedLen);
    EXPECT_EQ(textBuf[completedLen], 0) << "completion's 0 byte";
    e.blob = blob.bytes(0, static_cast<size_t>(result));
    EXPECT_TRUE(blob.untouchedFrom(static_cast<size_t>(result))) << "no byte after the body";
    return e;
}

Bytes decodeBk(const Bytes &blob, int32_t blobLen) {
    const size_t outLen = static_cast<size_t>(blobLen) - kHeader;
    Guarded out(outLen + 1);
    EXPECT_EQ(QX_decodeBkData(blob.data(), out.data(), blobLen), out.data());
    EXPECT_EQ(out[outLen], 0);
    EXPECT_TRUE(out.guardsIntact());
    return out.bytes(0, outLen);
}

TEST(Bk, RotationsAreInverse) {
    for (int v = 0; v < 256; ++v) EXPECT_EQ(rotr3(rotl3(static_cast<uint8_t>(v))), v);
    EXPECT_EQ(rotl3(0x81), 0x0C);
    EXPECT_EQ(rotl3(0xE0), 0x07);
}

TEST(Bk, RoundTripEveryKeyLength) {
    for (size_t n = 2; n <= 16; n += 2) {
        const Bytes key = keyOfLength(n);
        const Encoded e = encodeBk(kText, key);
        ASSERT_GT(e.result, 0) << n;
        EXPECT_EQ(e.completed.size() + kHeader, static_cast<size_t>(e.result));
        // The completed text has no 0 byte of its own: strtol reads a copy.
        const std::string written(e.completed.begin() + static_cast<ptrdiff_t>(kText.size()),
                                  e.completed.end());
        const auto value = static_cast<int32_t>(std::strtol(written.c_str(), nullptr, 10));
        EXPECT_EQ(
            QX_checkChkValue(e.completed.data(), static_cast<int32_t>(e.completed.size()), value),
            0);
        EXPECT_EQ(decodeBk(e.blob, e.result), e.completed)
            << "n=" << n << ": the completed text comes back";
    }
}

TEST(Bk, HeaderLayout) {
    for (size_t n = 2; n <= 16; n += 2) {
        const Bytes key = keyOfLength(n);
        const Encoded e = encodeBk(kText, key);
        for (size_t j = 0; j < n / 2; ++j) {
            EXPECT_EQ(e.blob[j], rotl3(key[2 * j])) << n;
            EXPECT_EQ(e.blob[n / 2 + j], rotl3(key[2 * j + 1])) << n;
        }
        for (size_t i = n; i < 16; ++i)
            EXPECT_EQ(e.blob[i], Guarded::kFill) << "n=" << n << " byte " << i;
        EXPECT_EQ(e.blob[16], static_cast<uint8_t>(n ^ e.blob[5])) << n;
        // The body is the completed text through the stream encoder.
        Bytes body(e.completed.size());
        int32_t len = 0;
        QX_encodeSendData(body.data(), e.completed.data(), static_cast<int32_t>(body.size()), &len,
                          key.data(), static_cast<int32_t>(n));
        EXPECT_EQ(Bytes(e.blob.begin() + kHeader, e.blob.end()), body) << n;
    }
}

TEST(Bk, BlobByteFiveByKeyLength) {
    struct Case {
        size_t n;
        int keyByte; // -1: a byte the encoder does not write
    };
    for (const Case c : {Case{2, -1}, Case{4, -1}, Case{6, 5}, Case{8, 3}, Case{10, 1},
                         Case{12, 10}, Case{14, 10}, Case{16, 10}}) {
        const Bytes key = keyOfLength(c.n);
        const Encoded e = encodeBk(kText, key, 0x3E);
        EXPECT_EQ(e.blob[5], c.keyByte < 0 ? 0x3E : rotl3(key[static_cast<size_t>(c.keyByte)]))
            << c.n;
    }
}

TEST(Bk, UnwrittenHeaderBytesDoNotMatter) {
    for (size_t n = 2; n <= 16; n += 2) {
        const Bytes key = keyOfLength(n);
        const Encoded a = encodeBk(kText, key, 0x00);
        const Encoded b = encodeBk(kText, key, 0xFF);
        ASSERT_EQ(a.result, b.result);
        for (size_t i = 0; i < a.blob.size(); ++i)
            if (i < n || i > 16) {
                EXPECT_EQ(a.blob[i], b.blob[i]) << "n=" << n << " byte " << i;
            }
        EXPECT_EQ(decodeBk(a.blob, a.result), decodeBk(b.blob, b.result));

        // Bytes n..15 are not read, except byte 5 for n = 2 and 4, which only
        // counts together with byte 16.
        Bytes changed = a.blob;
        for (size_t i = n; i < 16; ++i)
            if (i != 5 || n > 4) changed[i] ^= 0x6B;
        if (n <= 4) {
            changed[5] ^= 0x24;
            changed[16] ^= 0x24;
        }
        EXPECT_EQ(decodeBk(changed, a.result), a.completed) << n;
    }
}

TEST(Bk, ReencodingTheCompletedTextGivesTheSameBlob) {
    const Bytes key = keyOfLength(12);
    const Encoded first = encodeBk(kText, key);
    const Encoded again = encodeBk(first.completed, key);
    EXPECT_EQ(again.result, first.result);
    EXPECT_EQ(again.blob, first.blob);
}

TEST(Bk, ShortBlobLengths) {
    const Bytes key = keyOfLength(8);
    const Encoded e = encodeBk(kText, key);
    EXPECT_EQ(decodeBk(e.blob, 17), Bytes{});
    for (int32_t len : {18, 20, e.result - 1})
        EXPECT_EQ(decodeBk(e.blob, len),
                  Bytes(e.completed.begin(), e.completed.begin() + (len - 17)));
}

TEST(Bk, AlteredBodyByteAltersOneTextByte) {
    const Bytes key = keyOfLength(16);
    const Encoded e = encodeBk(kText, key);
    Bytes tampered = e.blob;
    tampered[kHeader + 4] ^= 0x01;
    const Bytes decoded = decodeBk(tampered, e.result);
    for (size_t i = 0; i < decoded.size(); ++i)
        EXPECT_EQ(decoded[i] != e.completed[i], i == 4) << i;
}

TEST(BkContract, EncodeRejectsAndWritesNothing) {
    const Bytes key = keyOfLength(16);
    struct Case {
        const char *name;
        Bytes text;
        int32_t keyLen;
        bool nullText, nullKey, nullBlob;
    };
    const Case cases[] = {
        {"odd key length", kText, 5, false, false, false},
        {"key length 0", kText, 0, false, false, false},
        {"negative key length", kText, -2, false, false, false},
        {"key length 18", kText, 18, false, false, false},
        {"null text", kText, 12, true, false, false},
        {"null key", kText, 12, false, true, false},
        {"null blob", kText, 12, false, false, true},
        {"text without a colon", toBytes("{\"a\",\"b\""), 12, false, false, false},
        {"text with one double quote", toBytes("{c\":"), 12, false, false, false},
    };
    for (const auto &c : cases) {
        Guarded text(c.text, RUVEDAZ_CHK_ROOM);
        Guarded blob(kHeader + c.text.size() + RUVEDAZ_CHK_ROOM);
        EXPECT_EQ(QX_encodeBkData(c.nullText ? nullptr : text.data(),
                                  static_cast<int32_t>(c.text.size()),
                                  c.nullKey ? nullptr : key.data(), c.keyLen,
                                  c.nullBlob ? nullptr : blob.data()),
                  0)
            << c.name;
        EXPECT_EQ(text.bytes(0, c.text.size()), c.text) << c.name;
        EXPECT_TRUE(text.untouchedFrom(c.text.size())) << c.name;
        EXPECT_TRUE(blob.untouchedFrom(0)) << c.name;
    }
}

TEST(BkContract, DecodeRejects) {
    const Bytes key = keyOfLength(6);
    const Encoded e = encodeBk(kText, key);
    for (int32_t len : {16, 0, -1, INT32_MIN}) {
        Guarded out(64);
        EXPECT_EQ(QX_decodeBkData(e.blob.data(), out.data(), len), nullptr) << len;
        EXPECT_TRUE(out.untouchedFrom(0)) << len;
    }
    Guarded out(64);
    EXPECT_EQ(QX_decodeBkData(nullptr, out.data(), e.result), nullptr);
    EXPECT_EQ(QX_decodeBkData(e.blob.data(), nullptr, e.result), nullptr);
    EXPECT_TRUE(out.untouchedFrom(0));

    // Key lengths read from bytes 5 and 16 that no encoder writes.
    for (int n : {0, 1, 3, 15, 17, 18, 127, 0x80, 0xFE}) {
        Bytes bad = e.blob;
        bad[16] = static_cast<uint8_t>(n ^ bad[5]);
        Guarded badOut(static_cast<size_t>(e.result));
        EXPECT_EQ(QX_decodeBkData(bad.data(), badOut.data(), e.result), nullptr) << n;
        EXPECT_EQ(badOut[0], 0) << n;
        EXPECT_TRUE(badOut.untouchedFrom(1)) << n;
    }
}

} // namespace
} // namespace ruvedaz::test
