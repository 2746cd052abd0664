// SPDX-License-Identifier: MIT
// The keyed stream transform through its exported entry points.
#include <algorithm>
#include <climits>
#include <cstring>
#include <numeric>

#include "ruvedaz.h"
#include "test_support.h"
#include "vectors/known_answers.h"

namespace ruvedaz::test {
namespace {

// The transform as the format defines it, with a division per byte.
Bytes modelEncode(const Bytes &in, const Bytes &key) {
    // The key index is reduced first and the byte two ahead is reduced again, so with 12 key bytes
    // position 10 adds key[0] and position 11 adds key[1]. The key must hold at least one byte,
    // because n is a divisor.
    Bytes out(in.size());
    const size_t n = key.size();
    for (size_t i = 0; i < in.size(); ++i)
        out[i] =
            static_cast<uint8_t>(static_cast<uint8_t>(in[i] + key[(i % n + 2) % n]) ^ key[i % n]);
    return out;
}

// Encodes from key position 0 and checks the whole calling contract on the way: the returned
// pointer, the reported length and an untouched byte behind the data. The checks do not stop the
// test, so the bytes are returned even after a failure.
Bytes encode(const Bytes &in, const Bytes &key) {
    Bytes out(in.size() + 1, 0xEE);
    // No call in this suite passes a length of -7, so a call that leaves outLen alone is caught.
    int32_t outLen = -7;
    EXPECT_EQ(QX_encodeSendData(out.data(), in.data(), static_cast<int32_t>(in.size()), &outLen,
                                key.data(), static_cast<int32_t>(key.size())),
              out.data());
    EXPECT_EQ(outLen, static_cast<int32_t>(in.size()));
    EXPECT_EQ(out.back(), 0xEE) << "the encoder wrote past the data";
    out.pop_back();
    return out;
}

// Decodes from *pos and leaves the next position there, so a caller can carry it over or set it
// back. The input must not be empty, since data() of an empty vector may be null and a null input
// makes the call return null.
Bytes decode(const Bytes &in, const Bytes &key, int32_t *pos) {
    // One extra byte takes the decoder's closing 0 and the second stays 0xEE as a guard. Both are
    // cut off before the result is returned.
    Bytes out(in.size() + 2, 0xEE);
    int32_t outLen = -7;
    EXPECT_EQ(QX_decodeRecvData(out.data(), in.data(), static_cast<int32_t>(in.size()), &outLen,
                                key.data(), static_cast<int32_t>(key.size()), pos),
              out.data());
    EXPECT_EQ(outLen, static_cast<int32_t>(in.size()));
    EXPECT_EQ(out[in.size()], 0) << "the decoder's 0 byte is missing";
    EXPECT_EQ(out[in.size() + 1], 0xEE) << "the decoder wrote past its 0 byte";
    out.resize(in.size());
    return out;
}

TEST(Stream, KnownAnswer) {
    const Bytes key(std::begin(kStreamKey), std::end(kStreamKey));
    const Bytes plain(std::begin(kStreamPlain), std::end(kStreamPlain));
    const Bytes cipher(std::begin(kStreamCipher), std::end(kStreamCipher));
    EXPECT_EQ(encode(plain, key), cipher);
    int32_t pos = 0;
    EXPECT_EQ(decode(cipher, key, &pos), plain);
    // Five bytes under a three-byte key leave the position at 5 % 3 = 2.
    EXPECT_EQ(pos, 2);
}

TEST(Stream, RoundTripEveryKeyLength) {
    std::mt19937 rng(1);
    for (size_t n = 1; n <= 16; ++n) {
        // The lengths lie just below, at and just above one turn of the key, then beyond two
        // turns. For n = 5 they start 1, 4, 5, 6, 13.
        for (size_t len : {size_t{1}, n - 1, n, n + 1, 2 * n + 3, size_t{255}, size_t{1000}}) {
            // For n = 1 the entry n - 1 is 0. Empty input is left to the contract tests, because
            // these helpers would pass a possibly null data pointer.
            if (len == 0) continue;
            const Bytes key = randomBytes(rng, n);
            const Bytes plain = randomBytes(rng, len);
            const Bytes cipher = encode(plain, key);
            // Comparing with the model first matters: a round trip alone would also pass if
            // encoder and decoder shared the same mistake.
            ASSERT_EQ(cipher, modelEncode(plain, key)) << "n=" << n << " len=" << len;
            int32_t pos = 0;
            ASSERT_EQ(decode(cipher, key, &pos), plain) << "n=" << n << " len=" << len;
            EXPECT_EQ(pos, static_cast<int32_t>(len % n));
        }
    }
}

TEST(Stream, EveryByteValueInDataAndKey) {
    Bytes all(256);
    std::iota(all.begin(), all.end(), 0);
    // Key bytes count down from 0xFF while the data counts up from 0. With n = 1 the key is just
    // 0xFF, so each data byte except 0 makes the addition overflow 8 bits; with n = 256 the key
    // holds each byte value once.
    const Bytes reversed(all.rbegin(), all.rend());
    for (size_t n : {size_t{1}, size_t{2}, size_t{3}, size_t{12}, size_t{256}}) {
        const Bytes key(reversed.begin(), reversed.begin() + static_cast<ptrdiff_t>(n));
        const Bytes cipher = encode(all, key);
        EXPECT_EQ(cipher, modelEncode(all, key)) << n;
        int32_t pos = 0;
        EXPECT_EQ(decode(cipher, key, &pos), all) << n;
    }
}

// For n = 1 and n = 2, (i % n + 2) % n equals i % n, so the byte added is also the byte XORed.
// With key 17 F3, plain byte FF at index 4 gives FF + 17 = 16 (mod 256), and 16 ^ 17 = 01.
TEST(Stream, KeyLengthsOneAndTwoUseOneKeyBytePerPosition) {
    for (const Bytes &key : {Bytes{0x9C}, Bytes{0x17, 0xF3}}) {
        const Bytes plain{0x00, 0x01, 0x7F, 0x80, 0xFF, 0x42};
        const Bytes cipher = encode(plain, key);
        for (size_t i = 0; i < plain.size(); ++i) {
            const uint8_t a = key[i % key.size()];
            EXPECT_EQ(cipher[i], static_cast<uint8_t>(static_cast<uint8_t>(plain[i] + a) ^ a));
        }
    }
}

TEST(Stream, TwelveByteKeyWrapsTheByteTwoAhead) {
    Bytes key(12);
    std::iota(key.begin(), key.end(), 1);
    // Zero data leaves the sum equal to the added key byte, so each cipher byte shows directly
    // which two key bytes were used.
    const Bytes zeros(12, 0);
    const Bytes cipher = encode(zeros, key);
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(cipher[i], static_cast<uint8_t>(key[(i + 2) % 12] ^ key[i])) << i;
    // The wrapped positions are spelled out with fixed indexes, independent of the modulo in the
    // loop: 1 ^ 11 = 10 here and 2 ^ 12 = 14 for the next one.
    EXPECT_EQ(cipher[10], static_cast<uint8_t>(key[0] ^ key[10]));
    EXPECT_EQ(cipher[11], static_cast<uint8_t>(key[1] ^ key[11]));
}

TEST(Stream, DecodeOneByteFromTheLastPosition) {
    for (int32_t n = 2; n <= 16; ++n) {
        Bytes key(static_cast<size_t>(n));
        std::iota(key.begin(), key.end(), 0x30);
        const uint8_t plain = 0x5A;
        const uint8_t a = key[static_cast<size_t>(n - 1)];
        // From position n - 1 the byte two ahead is (n - 1 + 2) % n = 1 % n. For n = 3 that gives
        // a = 32 and b = 31, so 5A + 31 = 8B and 8B ^ 32 = B9.
        const uint8_t b = key[1 % static_cast<size_t>(n)];
        const Bytes cipher{static_cast<uint8_t>(static_cast<uint8_t>(plain + b) ^ a)};
        int32_t pos = n - 1;
        EXPECT_EQ(decode(cipher, key, &pos), Bytes{plain}) << n;
        // One byte from the last position must bring the position back to 0, not to n.
        EXPECT_EQ(pos, 0);
    }
}

// In-place work is possible because each output byte depends only on the input byte at the same
// index and on the key. The length variable is shared as well: len is both the input length and
// the target of the out-parameter.
TEST(Stream, InPlaceEqualsSeparateBuffers) {
    std::mt19937 rng(2);
    const Bytes key = randomBytes(rng, 12);
    const Bytes plain = randomBytes(rng, 777);
    const Bytes cipher = encode(plain, key);

    Bytes buf(plain.size() + 2, 0xEE);
    std::copy(plain.begin(), plain.end(), buf.begin());
    int32_t len = static_cast<int32_t>(plain.size());
    ASSERT_EQ(QX_encodeSendData(buf.data(), buf.data(), len, &len, key.data(), 12), buf.data());
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + len), cipher);
    // The encoder adds no closing 0, so this byte still holds the fill. The decoder below does
    // overwrite it.
    EXPECT_EQ(buf[plain.size()], 0xEE);

    int32_t pos = 0;
    ASSERT_EQ(QX_decodeRecvData(buf.data(), buf.data(), len, &len, key.data(), 12, &pos),
              buf.data());
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + len), plain);
    EXPECT_EQ(buf[plain.size()], 0) << "the 0 byte lands right after the data";
    EXPECT_EQ(buf[plain.size() + 1], 0xEE);
}

TEST(Stream, PiecewiseDecodingEqualsOneCall) {
    std::mt19937 rng(3);
    for (int trial = 0; trial < 200; ++trial) {
        const size_t n = 1 + rng() % 20;
        const Bytes key = randomBytes(rng, n);
        const Bytes plain = randomBytes(rng, 1 + rng() % 300);
        const Bytes cipher = encode(plain, key);
        // Pieces decoded into consecutive places of one buffer.
        Bytes out(plain.size() + 1, 0xEE);
        int32_t pos = 0;
        size_t at = 0;
        while (at < cipher.size()) {
            // A piece may be 0 to 39 bytes long. An empty piece writes only its 0 byte and must
            // leave pos where it was; the loop then simply draws again.
            const size_t piece = std::min(cipher.size() - at, size_t{rng() % 40});
            int32_t outLen = -1;
            // The call overwrites pos, so the starting value is kept to work out the expected one.
            const int32_t start = pos;
            ASSERT_EQ(QX_decodeRecvData(out.data() + at, cipher.data() + at,
                                        static_cast<int32_t>(piece), &outLen, key.data(),
                                        static_cast<int32_t>(n), &pos),
                      out.data() + at);
            ASSERT_EQ(outLen, static_cast<int32_t>(piece));
            ASSERT_EQ(pos, static_cast<int32_t>((static_cast<size_t>(start) + piece) % n));
            at += piece;
        }
        // The 0 byte of each piece lands where the next piece begins and is overwritten there.
        // Only the last one remains, in the spare byte removed here.
        out.pop_back();
        ASSERT_EQ(out, plain) << "trial " << trial;
    }
}

// Encoding starts each message at key position 0, so the decoder's position has to be 0 again at
// each message start. Carrying it over works only if the previous length was a multiple of the key
// length.
TEST(Stream, MessagesNeedTheirOwnStartPosition) {
    const Bytes key{1, 2, 3, 4, 5};
    const Bytes first{10, 20, 30, 40, 50, 60, 70}; // 7: not a multiple of 5
    const Bytes aligned{10, 20, 30, 40, 50};       // 5: a multiple of 5
    const Bytes second{11, 22, 33, 44, 55, 66};
    const Bytes c1 = encode(first, key);
    const Bytes c2 = encode(second, key);

    int32_t pos = 0;
    // Seven bytes under a five-byte key leave pos at 2, which is wrong for the next message.
    decode(c1, key, &pos);
    EXPECT_NE(decode(c2, key, &pos), second) << "a carried position of 2 decodes other bytes";
    pos = 0;
    EXPECT_EQ(decode(c2, key, &pos), second);

    pos = 0;
    decode(encode(aligned, key), key, &pos);
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(decode(c2, key, &pos), second);
}

// Bytes with the high bit set would give other results if sign extension leaked into them. First
// byte: FF + 7F = 7E (mod 256), and 7E ^ 80 = FE.
TEST(Stream, EncodingIsDeterministicAndSignednessFree) {
    const Bytes key{0x80, 0xFF, 0x7F, 0x01};
    const Bytes plain{0xFF, 0x80, 0x00, 0x7F, 0xC3};
    EXPECT_EQ(encode(plain, key), encode(plain, key));
    EXPECT_EQ(encode(plain, key), modelEncode(plain, key));
}

// Calls outside the calling contract.
struct StreamCall {
    const char *name;
    int32_t len;
    int32_t keyLen;
    bool nullKey;
};

// A length of zero or less is settled before the key length is looked at: even key lengths of 0 or
// INT32_MIN give the output pointer and not null. The length is reported back as passed, negative
// values included.
TEST(StreamContract, ZeroAndNegativeLengths) {
    const Bytes key{1, 2, 3};
    const Bytes in(4, 0x11);
    for (int32_t keyLen : {3, 0, -5, INT32_MIN}) {
        for (int32_t len : {0, -1, INT32_MIN}) {
            Guarded out(8);
            int32_t outLen = 99;
            EXPECT_EQ(QX_encodeSendData(out.data(), in.data(), len, &outLen, key.data(), keyLen),
                      out.data());
            EXPECT_EQ(outLen, len);
            EXPECT_TRUE(out.untouchedFrom(0));

            Guarded dout(8);
            int32_t pos = 2;
            outLen = 99;
            EXPECT_EQ(
                QX_decodeRecvData(dout.data(), in.data(), len, &outLen, key.data(), keyLen, &pos),
                dout.data());
            EXPECT_EQ(outLen, len);
            EXPECT_EQ(pos, 2);
            // Length 0 is still a valid empty message, so the decoder ends it with a 0 byte. A
            // negative length leaves the buffer alone.
            if (len == 0) {
                EXPECT_EQ(dout[0], 0);
                EXPECT_TRUE(dout.untouchedFrom(1));
            } else {
                EXPECT_TRUE(dout.untouchedFrom(0)) << "a negative length writes no 0 byte";
            }
        }
    }
}

TEST(StreamContract, BadKeyTransformsNothing) {
    const Bytes key{1, 2, 3};
    const Bytes in(4, 0x11);
    // Each case has a positive length, so the refusal can only come from the key.
    const StreamCall cases[] = {
        {"key length 0", 4, 0, false},
        {"negative key length", 4, -3, false},
        {"most negative key length", 4, INT32_MIN, false},
        {"null key", 4, 3, true},
    };
    for (const auto &c : cases) {
        const uint8_t *k = c.nullKey ? nullptr : key.data();
        Guarded out(8);
        int32_t outLen = 99;
        EXPECT_EQ(QX_encodeSendData(out.data(), in.data(), c.len, &outLen, k, c.keyLen), nullptr)
            << c.name;
        EXPECT_EQ(outLen, 0) << c.name;
        EXPECT_TRUE(out.untouchedFrom(0)) << c.name;

        Guarded dout(8);
        int32_t pos = 1;
        outLen = 99;
        EXPECT_EQ(QX_decodeRecvData(dout.data(), in.data(), c.len, &outLen, k, c.keyLen, &pos),
                  nullptr)
            << c.name;
        EXPECT_EQ(outLen, 0) << c.name;
        EXPECT_EQ(pos, 1) << c.name;
        // On a refused key the decoder leaves an empty string behind, while the encoder above
        // leaves its buffer as it was. Both report length 0, and the position stays.
        EXPECT_EQ(dout[0], 0) << c.name;
        EXPECT_TRUE(dout.untouchedFrom(1)) << c.name;
    }
}

TEST(StreamContract, NullPointersTouchNothing) {
    const Bytes key{1, 2, 3};
    Bytes in(4, 0x11);
    // A null pointer outranks the length: 0 and -1, which succeed with valid pointers, return null
    // here too.
    for (int32_t len : {0, 4, -1}) {
        Guarded out(8);
        int32_t outLen = 99;
        int32_t pos = 1;
        EXPECT_EQ(QX_encodeSendData(nullptr, in.data(), len, &outLen, key.data(), 3), nullptr);
        EXPECT_EQ(QX_encodeSendData(out.data(), nullptr, len, &outLen, key.data(), 3), nullptr);
        EXPECT_EQ(QX_encodeSendData(out.data(), in.data(), len, nullptr, key.data(), 3), nullptr);
        EXPECT_EQ(QX_decodeRecvData(nullptr, in.data(), len, &outLen, key.data(), 3, &pos),
                  nullptr);
        EXPECT_EQ(QX_decodeRecvData(out.data(), nullptr, len, &outLen, key.data(), 3, &pos),
                  nullptr);
        EXPECT_EQ(QX_decodeRecvData(out.data(), in.data(), len, nullptr, key.data(), 3, &pos),
                  nullptr);
        EXPECT_EQ(QX_decodeRecvData(out.data(), in.data(), len, &outLen, key.data(), 3, nullptr),
                  nullptr);
        // One check after all seven calls is enough, since a write by any of them would still
        // show. Unlike a refused key, a null pointer leaves even the out-parameters unwritten.
        EXPECT_EQ(outLen, 99);
        EXPECT_EQ(pos, 1);
        EXPECT_TRUE(out.untouchedFrom(0));
    }
}

TEST(StreamContract, StrayStartPositionIsReducedFirst) {
    const Bytes key{9, 8, 7, 6, 5};
    const Bytes plain{1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes cipher = encode(plain, key);
    struct Case {
        int32_t start;
        int32_t reduced;
    };
    // Reduction must give 0 to 4 although % in C++ keeps the sign of the dividend: -6 % 5 is -1,
    // plus 5 is 4. INT32_MIN % 5 is -3 and becomes 2, and INT32_MAX % 5 is also 2.
    for (const Case c : {Case{5, 0}, Case{7, 2}, Case{-1, 4}, Case{-5, 0}, Case{-6, 4},
                         Case{INT32_MAX, INT32_MAX % 5}, Case{INT32_MIN, 2}}) {
        int32_t pos = c.start;
        int32_t ref = c.reduced;
        // The comparison is with a decode from the reduced position and not with plain, because
        // only position 0 recovers the plain bytes.
        EXPECT_EQ(decode(cipher, key, &pos), decode(cipher, key, &ref)) << c.start;
        EXPECT_EQ(pos, ref) << c.start;
        EXPECT_GE(pos, 0);
        EXPECT_LT(pos, 5);
    }
}

} // namespace
} // namespace ruvedaz::test
