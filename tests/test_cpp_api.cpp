// SPDX-License-Identifier: MIT
// The C++ interface, against the shared object: known answers through it,
// every size check, and each error with its code.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruvedaz.hpp"
#include "vectors/known_answers.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs f and hands back the code of the ruvedaz::Error it throws, so a test can compare codes with
// EXPECT_EQ. An exception of another type is not caught here and reaches the test framework.
template <typename F> ruvedaz::Errc errorOf(F &&f) {
    try {
        f();
    } catch (const ruvedaz::Error &e) {
        return e.code();
    }
    // ADD_FAILURE is used because FAIL can stand only in a void function. It marks the test
    // failed, so the value-initialized code returned next cannot turn a missing exception into a
    // pass, even if it equals the expected code.
    ADD_FAILURE() << "no ruvedaz::Error thrown";
    return {};
}

// Takes the length explicitly, so a 0 byte inside the data does not end the string.
std::string asString(const std::uint8_t *p, std::size_t n) {
    return std::string(reinterpret_cast<const char *>(p), n);
}

// The tests below rely on the length of this key. One byte moves the position to 1, reset(3) is
// refused, and encodeBk does not accept the key, which together leave three bytes.
const ruvedaz::Key kStream{std::span(kStreamKey)};

TEST(CppApi, KeyAndSeedSizes) {
    EXPECT_EQ(errorOf([] { ruvedaz::Key{std::span<const std::uint8_t>()}; }),
              ruvedaz::Errc::invalidKey);
    // One length on each side of ten: a check for only a minimum or only a maximum would let one
    // of them through.
    const Bytes nine(9), eleven(11);
    EXPECT_EQ(errorOf([&] { ruvedaz::KeySeed{nine}; }), ruvedaz::Errc::invalidSeed);
    EXPECT_EQ(errorOf([&] { ruvedaz::KeySeed{eleven}; }), ruvedaz::Errc::invalidSeed);
    // Every length from 1 up makes a valid Key, but validForBk is narrower: 16 passes, 17 is odd,
    // and 18 is even but too long. Bytes needs parentheses here, since braces would make a vector
    // of the two values n and 7.
    for (std::size_t n = 1; n <= 18; ++n)
        EXPECT_EQ(ruvedaz::Key(Bytes(n, 7)).validForBk(), n % 2 == 0 && n <= 16) << n;
}

TEST(CppApi, DeriveKeyKnownAnswers) {
    for (const KeyVector &kv : kKeyVectors) {
        const ruvedaz::Key key = ruvedaz::deriveKey(ruvedaz::KeySeed(kv.seed));
        // Only the first kKeyLength bytes of the buffer are the key; anything after them is left
        // out of the comparison.
        EXPECT_EQ(key, ruvedaz::Key(std::span(kv.keyBuf).first(ruvedaz::kKeyLength))) << kv.name;
    }
}

TEST(CppApi, NewKeyGivesASeedThePeerTurnsIntoTheSameKey) {
    const ruvedaz::SeededKey mine = ruvedaz::newKey();
    EXPECT_EQ(mine.key.size(), ruvedaz::kKeyLength);
    EXPECT_EQ(mine.seed.bytes()[0], 0);
    EXPECT_EQ(mine.seed.bytes()[1], 8);
    // The seed alone must be enough to rebuild the key, since it is all that deriveKey receives.
    EXPECT_EQ(ruvedaz::deriveKey(mine.seed), mine.key);
}

TEST(CppApi, EncodeKnownAnswerAndOutputSize) {
    EXPECT_EQ(ruvedaz::encode(kStreamPlain, kStream),
              Bytes(std::begin(kStreamCipher), std::end(kStreamCipher)));
    // One byte too short, and filled with 0xEE so that even a partial write before the size check
    // would show.
    Bytes shortOut(sizeof kStreamPlain - 1, 0xEE);
    EXPECT_EQ(errorOf([&] { ruvedaz::encode(kStreamPlain, shortOut, kStream); }),
              ruvedaz::Errc::bufferTooSmall);
    EXPECT_EQ(shortOut, Bytes(sizeof kStreamPlain - 1, 0xEE)) << "nothing written";
    EXPECT_TRUE(ruvedaz::encode(std::span<const std::uint8_t>(), kStream).empty());
}

TEST(CppApi, DecoderCarriesThePositionAcrossRandomSplits) {
    // The fixed seed makes the generator produce the same sequence on every run, so a failing
    // split can be repeated.
    std::mt19937 rng(5);
    const ruvedaz::Key key(Bytes{0x91, 0x02, 0xF3, 0x44, 0x15, 0xA6, 0x37});
    Bytes plain(1000);
    for (auto &b : plain) b = static_cast<std::uint8_t>(rng());
    const Bytes cipher = ruvedaz::encode(plain, key);
    for (int round = 0; round < 20; ++round) {
        ruvedaz::Decoder decoder(key);
        Bytes joined;
        std::size_t offset = 0;
        while (offset < cipher.size()) {
            // Draws 0 to 39 bytes, capped at what is left. An empty piece leaves offset where it
            // is and the loop simply draws again. The explicit template argument is there because
            // the generator's result type need not be std::size_t.
            const std::size_t piece =
                std::min<std::size_t>(rng() % 40, cipher.size() - offset); // 0 included
            const Bytes out = decoder.decode(std::span(cipher).subspan(offset, piece));
            joined.insert(joined.end(), out.begin(), out.end());
            offset += piece;
            // The position is the count of bytes so far modulo the key length: after 40 bytes
            // under this 7-byte key it is 5. ASSERT stops at the first wrong position, as the
            // pieces after it would be wrong too.
            ASSERT_EQ(decoder.position(), static_cast<std::int32_t>(offset % key.size()));
        }
        EXPECT_EQ(joined, plain);
    }
}

// Cuts for a message of `total` bytes under a key of n bytes: fixed piece
// lengths around the key length, and random ones with empty pieces.
std::vector<std::vector<std::size_t>> cutsFor(std::size_t total, std::size_t n, std::mt19937 &rng) {
    std::vector<std::vector<std::size_t>> all;
    // Each piece length must be at least 1, or the loop below would never end; that is why n - 1
    // is replaced by 1 for a one-byte key.
    for (std::size_t piece :
         {std::size_t{1}, std::size_t{2}, n > 1 ? n - 1 : 1, n, n + 1, n + 2, 2 * n + 3, total}) {
        std::vector<std::size_t> cuts;
        // The last cut takes only the remainder, so each list adds up to total: 53 bytes in pieces
        // of 2 give 26 cuts of 2 and one of 1.
        for (std::size_t done = 0; done < total; done += piece)
            cuts.push_back(std::min(piece, total - done));
        all.push_back(cuts);
    }
    for (int round = 0; round < 5; ++round) {
        std::vector<std::size_t> cuts;
        for (std::size_t done = 0; done < total;) {
            // Draws 0 to 2n + 3, so a piece may be empty, stay within one pass of the key, or run
            // over its end more than once. The modulus is at least 4, even for the shortest key.
            const std::size_t piece = std::min<std::size_t>(rng() % (2 * n + 4), total - done);
            cuts.push_back(piece);
            done += piece;
        }
        all.push_back(cuts);
    }
    return all;
}

TEST(CppApi, EncoderAnyChunkingEqualsOneCall) {
    std::mt19937 rng(11);
    for (std::size_t n : {1u, 2u, 3u, 7u, 12u, 16u, 100u, 1000u}) {
        Bytes keyBytes(n);
        for (auto &b : keyBytes) b = static_cast<std::uint8_t>(rng());
        const ruvedaz::Key key(keyBytes);
        // More than three key lengths, so that the key repeats even at n = 1000, where the message
        // has 3050 bytes.
        Bytes plain(3 * n + 50);
        for (auto &b : plain) b = static_cast<std::uint8_t>(rng());
        const Bytes whole = ruvedaz::encode(plain, key);
        for (const std::vector<std::size_t> &cuts : cutsFor(plain.size(), n, rng)) {
            // Each list of cuts needs a new Encoder, because the position left by the previous one
            // would shift the key.
            ruvedaz::Encoder encoder(key);
            Bytes joined;
            std::size_t offset = 0;
            for (std::size_t piece : cuts) {
                const Bytes out = encoder.encode(std::span(plain).subspan(offset, piece));
                joined.insert(joined.end(), out.begin(), out.end());
                offset += piece;
                ASSERT_EQ(encoder.position(), static_cast<std::int32_t>(offset % n)) << n;
            }
            EXPECT_EQ(joined, whole) << "key length " << n << ", first piece " << cuts.front();
        }
    }
}

TEST(CppApi, EncoderFromAPositionInPlaceAndReset) {
    const ruvedaz::Key key(Bytes{0x91, 0x02, 0xF3, 0x44, 0x15, 0xA6, 0x37});
    Bytes plain(40);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 29);
    const Bytes whole = ruvedaz::encode(plain, key);
    // 0 to 6 are all the valid positions of a 7-byte key.
    for (std::int32_t start = 0; start < 7; ++start) {
        // Started at k, it gives the message's bytes from offset k on.
        ruvedaz::Encoder encoder(key, start);
        Bytes buf(plain.begin() + start, plain.end());
        // Input and output are the same span, so this also checks encoding in place. The second
        // call must go on from start + 3, which wraps to 0 when start is 4.
        encoder.encode(std::span(buf).first(3), std::span(buf).first(3));
        encoder.encode(std::span(buf).subspan(3), std::span(buf).subspan(3));
        EXPECT_EQ(buf, Bytes(whole.begin() + start, whole.end())) << start;
        // The sum is 40 whatever start is, so the position ends at 40 % 7 = 5 each time.
        EXPECT_EQ(encoder.position(), (start + 3 + (40 - start - 3)) % 7);
    }
    ruvedaz::Encoder encoder(key);
    // Leaves the position at 5. Without the reset() the next message would be encoded from the
    // sixth key byte and differ from whole.
    encoder.encode(std::span(plain).first(5));
    encoder.reset();
    EXPECT_EQ(encoder.position(), 0);
    EXPECT_EQ(encoder.encode(plain), whole) << "a new message after reset()";
}

TEST(CppApi, EncoderChecksItsOutputAndPosition) {
    ruvedaz::Encoder encoder(kStream);
    // Moves the position to 1 first, so that a refused call that either advanced it or set it back
    // to 0 would be noticed.
    encoder.encode(std::span(kStreamPlain).first(1));
    Bytes shortOut(sizeof kStreamPlain - 1, 0xEE);
    EXPECT_EQ(errorOf([&] { encoder.encode(kStreamPlain, shortOut); }),
              ruvedaz::Errc::bufferTooSmall);
    EXPECT_EQ(shortOut, Bytes(sizeof kStreamPlain - 1, 0xEE)) << "nothing written";
    EXPECT_EQ(encoder.position(), 1) << "a refused call leaves the position";
    EXPECT_TRUE(encoder.encode(std::span<const std::uint8_t>()).empty());
    EXPECT_EQ(encoder.position(), 1);
    // Positions run from 0 to the key length minus 1, so the length itself is the smallest value
    // refused.
    EXPECT_EQ(errorOf([&] { encoder.reset(static_cast<std::int32_t>(sizeof kStreamKey)); }),
              ruvedaz::Errc::invalidPosition);
    EXPECT_EQ(errorOf([] { ruvedaz::Encoder(kStream, -1); }), ruvedaz::Errc::invalidPosition);
}

TEST(CppApi, StringViewOverloadsGiveTheSameBytes) {
    // The 0 byte at index 11 and the 0xFF byte check that the text overloads go by length and keep
    // bytes outside ASCII. sizeof raw - 1 drops only the terminator of the literal.
    static const char raw[] = "Hello, peer\0\xFF and more text than one key length";
    const std::string text(raw, sizeof raw - 1);
    const Bytes asBytes(text.begin(), text.end());
    const std::string wire = ruvedaz::encode(text, kStream);
    EXPECT_EQ(Bytes(wire.begin(), wire.end()), ruvedaz::encode(asBytes, kStream));
    EXPECT_EQ(ruvedaz::decode(wire, kStream), text);

    ruvedaz::Encoder encoder(kStream);
    std::string pieces = encoder.encode(std::string_view(text).substr(0, 5));
    pieces += encoder.encode(std::string_view(text).substr(5));
    EXPECT_EQ(pieces, wire);
    // The decoder cuts at 4 where the encoder cut at 5: the two sides need not split the message
    // alike, since each keeps its own position.
    ruvedaz::Decoder decoder(kStream);
    std::string back = decoder.decode(std::string_view(wire).substr(0, 4));
    back += decoder.decode(std::string_view(wire).substr(4));
    EXPECT_EQ(back, text);
    EXPECT_EQ(decoder.position(), static_cast<std::int32_t>(text.size() % sizeof kStreamKey));
    EXPECT_EQ(ruvedaz::encode(std::string_view(), kStream), "");
}

TEST(CppApi, DecoderChecksItsOutputAndPosition) {
    ruvedaz::Decoder decoder(kStream);
    // Decoding into the caller's buffer writes a 0 byte after the data, so n bytes of cipher need
    // n + 1 bytes of room, and a buffer of exactly n is refused.
    Bytes exact(sizeof kStreamCipher);
    EXPECT_EQ(errorOf([&] { decoder.decode(kStreamCipher, exact); }), ruvedaz::Errc::bufferTooSmall)
        << "the 0 byte after the data needs a place";
    EXPECT_EQ(decoder.position(), 0);
    // The 0xEE fill means that the 0 found at the end must have been written by decode.
    Bytes room(sizeof kStreamCipher + 1, 0xEE);
    decoder.decode(kStreamCipher, room);
    EXPECT_EQ(Bytes(room.begin(), room.end() - 1),
              Bytes(std::begin(kStreamPlain), std::end(kStreamPlain)));
    EXPECT_EQ(room.back(), 0);
    EXPECT_EQ(errorOf([&] { decoder.reset(3); }), ruvedaz::Errc::invalidPosition);
    EXPECT_EQ(errorOf([&] { ruvedaz::Decoder(kStream, -1); }), ruvedaz::Errc::invalidPosition);
}

TEST(CppApi, OffsetsNameThePositionModuloTheKeyLength) {
    const ruvedaz::Key key(Bytes{0x91, 0x02, 0xF3, 0x44, 0x15, 0xA6, 0x37});
    Bytes plain(100);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 31);
    const Bytes whole = ruvedaz::encode(plain, key);
    // The last position before the key repeats, the first after it, and two offsets further on: 6
    // gives 6, 7 gives 0, and 50 and 99 both give 1.
    for (std::uint64_t offset : {0ULL, 6ULL, 7ULL, 50ULL, 99ULL}) {
        const auto at = static_cast<std::ptrdiff_t>(offset);
        // Offset is a type of its own, which picks the overload that reduces modulo the key length
        // instead of the one that checks a key position.
        ruvedaz::Encoder encoder(key, ruvedaz::Offset{offset});
        EXPECT_EQ(encoder.position(), static_cast<std::int32_t>(offset % 7)) << offset;
        EXPECT_EQ(encoder.encode(Bytes(plain.begin() + at, plain.end())),
                  Bytes(whole.begin() + at, whole.end()))
            << offset;
        ruvedaz::Decoder decoder(key, ruvedaz::Offset{offset});
        EXPECT_EQ(decoder.decode(Bytes(whole.begin() + at, whole.end())),
                  Bytes(plain.begin() + at, plain.end()))
            << offset;
    }
    // Any offset is valid, however large; a key position is not.
    ruvedaz::Decoder decoder(key);
    // The largest 64-bit value, 2^64 - 1, leaves 1 modulo 7. The plain position 7 is refused
    // below, although Offset{7} would mean position 0.
    decoder.reset(ruvedaz::Offset{~0ULL});
    EXPECT_EQ(decoder.position(), static_cast<std::int32_t>(~0ULL % 7));
    EXPECT_EQ(errorOf([&] { decoder.reset(7); }), ruvedaz::Errc::invalidPosition);
}

// Every output span exactly as large as the call needs, with guard bytes
// after it: a call that wrote one byte too many changes a guard.
TEST(CppApi, ExactOutputSpansLeaveTheBytesAfterThemAlone) {
    static constexpr std::size_t kGuard = 16;
    static constexpr std::uint8_t kGuardByte = 0xA5;
    // Allocates n bytes plus the guard; the calls below get only first(n), so the guard lies
    // directly behind the span they may fill.
    const auto guarded = [](std::size_t n) { return Bytes(n + kGuard, kGuardByte); };
    const auto guardsIntact = [](const Bytes &buf, std::size_t n) {
        return std::all_of(buf.begin() + static_cast<std::ptrdiff_t>(n), buf.end(),
                           [](std::uint8_t b) { return b == kGuardByte; });
    };
    const ruvedaz::Key key(Bytes{0x10, 0x9F, 0x33, 0xC4, 0x05});
    // Besides empty and very short input, the lengths lie on both sides of 16, 32 and 64, where a
    // loop working in whole blocks would be most likely to run over the end.
    for (std::size_t len : {0u, 1u, 2u, 5u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 257u}) {
        Bytes plain(len);
        for (std::size_t i = 0; i < len; ++i) plain[i] = static_cast<std::uint8_t>(i * 13 + 1);

        Bytes enc = guarded(len);
        ruvedaz::encode(plain, std::span(enc).first(len), key);
        EXPECT_TRUE(guardsIntact(enc, len)) << "encode " << len;

        Bytes piecewise = guarded(len);
        // Starts inside the 5-byte key, so the key wraps after two bytes. Only the guards are
        // checked here, because the bytes differ from those in enc, which start at position 0.
        ruvedaz::Encoder encoder(key, 3);
        encoder.encode(plain, std::span(piecewise).first(len));
        EXPECT_TRUE(guardsIntact(piecewise, len)) << "Encoder " << len;

        // The extra byte is for the 0 that decode adds, so even an empty message needs one byte of
        // output.
        Bytes dec = guarded(len + 1);
        ruvedaz::Decoder(key).decode(std::span(enc).first(len), std::span(dec).first(len + 1));
        EXPECT_TRUE(guardsIntact(dec, len + 1)) << "Decoder " << len;
        EXPECT_EQ(Bytes(dec.begin(), dec.begin() + static_cast<std::ptrdiff_t>(len)), plain);
    }
    const std::string text = asString(kChkWorked, sizeof kChkWorked);
    const Bytes blob = ruvedaz::encodeBk(text, ruvedaz::Key(Bytes(12, 0x5A))).blob;
    // The blob is the header followed by the text, and decodeBk adds a 0 byte: a blob of 117 bytes
    // with its 17-byte header needs 101.
    const std::size_t need = blob.size() - ruvedaz::kBkHeaderLength + 1;
    Bytes out = guarded(need);
    ruvedaz::decodeBk(blob, std::span(out).first(need));
    EXPECT_TRUE(guardsIntact(out, need)) << "decodeBk";
}

TEST(CppApi, StatedCheckValue) {
    struct Case {
        std::string_view text;
        std::int32_t value;
    };
    // Covers both ends of the 32-bit range, a line end or a 0 byte after the closing brace, and a
    // colon inside an earlier string. The minimum is written as a subtraction because 2147483648
    // does not fit an int, and the case with the 0 byte gives its length, as the text would
    // otherwise end before it.
    const Case good[] = {
        {R"({"c":0})", 0},
        {R"({"c":-2265})", -2265},
        {R"({"c":2147483647})", 2147483647},
        {R"({"c":-2147483648})", -2147483647 - 1},
        {"{\"c\":12755}\r\n", 12755},
        {std::string_view("{\"c\":7}\0", 8), 7},
        {R"({"a":"x:y","c":12755})", 12755},
    };
    for (const Case &c : good) EXPECT_EQ(ruvedaz::statedCheckValue(c.text), c.value) << c.text;

    struct Bad {
        const char *text;
        ruvedaz::Errc code;
    };
    // Only the first text has no colon after the name and so no check member. The others have one
    // with a malformed value: a missing digit, -0, a leading zero or plus, a missing brace, stray
    // characters, quotes, or a number out of range. The range cases are one past each 32-bit limit
    // and one too large even for 64 bits.
    const Bad bad[] = {
        {R"({"c"})", ruvedaz::Errc::noCheckMember},
        {R"({"c":})", ruvedaz::Errc::badCheckValue},
        {R"({"c":-})", ruvedaz::Errc::badCheckValue},
        {R"({"c":-0})", ruvedaz::Errc::badCheckValue},
        {R"({"c":012})", ruvedaz::Errc::badCheckValue},
        {R"({"c":+12})", ruvedaz::Errc::badCheckValue},
        {R"({"c":12)", ruvedaz::Errc::badCheckValue},
        {R"({"c":12a})", ruvedaz::Errc::badCheckValue},
        {R"({"c":12}x)", ruvedaz::Errc::badCheckValue},
        {R"({"c":"12"})", ruvedaz::Errc::badCheckValue},
        {R"({"c":2147483648})", ruvedaz::Errc::badCheckValue},
        {R"({"c":-2147483649})", ruvedaz::Errc::badCheckValue},
        {R"({"c":99999999999999999999})", ruvedaz::Errc::badCheckValue},
    };
    for (const Bad &b : bad)
        EXPECT_EQ(errorOf([&] { ruvedaz::statedCheckValue(b.text); }), b.code) << b.text;
}

TEST(CppApi, CompleteAndVerifyKnownAnswers) {
    for (const ChkVector &cv : kChkVectors) {
        const std::string text = asString(cv.text, static_cast<std::size_t>(cv.len));
        const std::string completed = ruvedaz::complete(text);
        EXPECT_EQ(completed, text + cv.completion) << cv.name;
        EXPECT_EQ(ruvedaz::checkValue(text), cv.value) << cv.name;
        // Completing a text that already states its value must not append a second one.
        EXPECT_EQ(ruvedaz::complete(completed), completed) << cv.name << ": again, the same";
        EXPECT_TRUE(ruvedaz::verify(completed)) << cv.name;
    }
    const std::string worked = asString(kChkWorked, sizeof kChkWorked);
    // A stated value that is off by one makes verify return false; it throws only when there is no
    // check member to read, as tested below.
    EXPECT_FALSE(ruvedaz::verify(worked + "12754}"));
    // Replaces the first nine characters with nine others, so the length stays the same and only
    // the content of the check span can cause the mismatch.
    EXPECT_FALSE(ruvedaz::verify("{\"a\":\"2\"," + worked.substr(9) + "12755}"))
        << "a changed byte in the check span";
    EXPECT_EQ(errorOf([] { ruvedaz::verify("{a:12}"); }), ruvedaz::Errc::noCheckMember);
    EXPECT_EQ(errorOf([] { ruvedaz::complete("{\"a\"}"); }), ruvedaz::Errc::noCheckMember);
}

TEST(CppApi, BkRoundTripEveryKeyLength) {
    // Not strict JSON: it has a single-quoted pair and two bytes above 0x7F, which must all come
    // back unchanged. It ends right after the colon of the check member, where encodeBk adds the
    // value and the brace.
    const std::string text = "{\"name\":\"J\xC3\xB6rg\",'id':'42',\"chk\":";
    for (std::size_t n = 2; n <= 16; n += 2) {
        Bytes keyBytes; // push_back: GCC 12 -O3 warns falsely on an indexed fill
        // The sum wraps at 256, so the fourth byte is 145 + 111 = 256, stored as 0. Keys of four
        // bytes and more therefore also test a 0 byte within the key.
        for (std::size_t i = 0; i < n; ++i)
            keyBytes.push_back(static_cast<std::uint8_t>(0x91 + 37 * i));
        const ruvedaz::BkEncoded bk = ruvedaz::encodeBk(text, ruvedaz::Key(keyBytes));
        EXPECT_EQ(bk.text, ruvedaz::complete(text));
        EXPECT_EQ(bk.blob.size(), ruvedaz::kBkHeaderLength + bk.text.size());
        // No key is passed: decodeBk must get all it needs from the blob itself.
        EXPECT_EQ(ruvedaz::decodeBk(bk.blob), bk.text) << n;
        EXPECT_TRUE(ruvedaz::verify(ruvedaz::decodeBk(bk.blob)));
    }
}

TEST(CppApi, BkErrors) {
    const std::string text = asString(kChkWorked, sizeof kChkWorked);
    // Two odd lengths within the limit, one both odd and too long, and one even but too long. Each
    // makes a valid Key, so the error comes from encodeBk.
    for (std::size_t n : {1u, 3u, 17u, 18u})
        EXPECT_EQ(errorOf([&] { ruvedaz::encodeBk(text, ruvedaz::Key(Bytes(n, 1))); }),
                  ruvedaz::Errc::invalidKey)
            << n;
    // This text has no check member either, so the expected code shows that the key is checked
    // before the text.
    EXPECT_EQ(errorOf([&] { ruvedaz::encodeBk("{}", kStream); }), ruvedaz::Errc::invalidKey);
    const ruvedaz::Key key(Bytes(12, 0x5A));
    EXPECT_EQ(errorOf([&] { ruvedaz::encodeBk("{}", key); }), ruvedaz::Errc::noCheckMember);
    // A colon alone does not make a check member when the name before it has no closing quote.
    EXPECT_EQ(errorOf([&] { ruvedaz::encodeBk("{c:", key); }), ruvedaz::Errc::noCheckMember);

    // One byte short of a complete header.
    EXPECT_EQ(errorOf([] { ruvedaz::decodeBk(Bytes(16)); }), ruvedaz::Errc::invalidBlob);
    Bytes blob = ruvedaz::encodeBk(text, key).blob;
    EXPECT_EQ(ruvedaz::decodeBk(std::span(blob).first(ruvedaz::kBkHeaderLength)), "")
        << "a 17-byte blob holds empty text";
    // Index 16 is the last header byte. Flipping its lowest bit turns 12 into 13, an odd length
    // that no valid key has; the same flip afterwards restores the blob, so the last check can
    // fail only on the output size.
    blob[16] ^= 0x01; // header key length 13
    EXPECT_EQ(errorOf([&] { ruvedaz::decodeBk(blob); }), ruvedaz::Errc::invalidBlob);
    blob[16] ^= 0x01;
    // Exactly the length of the text, which leaves no place for the 0 byte after it.
    Bytes out(blob.size() - ruvedaz::kBkHeaderLength);
    EXPECT_EQ(errorOf([&] { ruvedaz::decodeBk(blob, out); }), ruvedaz::Errc::bufferTooSmall);
}

} // namespace
