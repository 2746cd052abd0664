// SPDX-License-Identifier: MIT
/*
 * ruvedaz.hpp - C++20 interface over the six functions of ruvedaz.h.
 *
 * Header-only: it calls the exported functions and nothing else, so it works
 * with the shared and the static library alike. Every size the C functions
 * leave to the caller is checked here before the call, and every failure is
 * reported by throwing ruvedaz::Error, which carries an Errc. A check value
 * that does not match is no error: verify() returns false.
 *
 * Like the C interface, this hides data from casual view and protects
 * nothing against an attacker.
 */
#ifndef RUVEDAZ_HPP
#define RUVEDAZ_HPP

// std::span and defaulted comparisons: MSVC reports its standard in
// _MSVC_LANG, leaving __cplusplus at 199711L unless /Zc:__cplusplus is given.
#if (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) < 202002L
#error "ruvedaz.hpp needs C++20 (-std=c++20, /std:c++20); the C interface ruvedaz.h needs only C99"
#endif

#include "ruvedaz.h"
#include "ruvedaz/detail/format.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ruvedaz {

inline constexpr std::size_t kKeyLength = RUVEDAZ_KEY_LEN;
inline constexpr std::size_t kSeedLength = RUVEDAZ_SEED_LEN;
inline constexpr std::size_t kBkHeaderLength = RUVEDAZ_BK_HEADER_LEN;
inline constexpr std::size_t kChkRoom = RUVEDAZ_CHK_ROOM;

enum class Errc {
    bufferTooSmall = 1, // an output span shorter than the call writes
    tooLarge,           // a length that does not fit the interface's 32 bits
    invalidKey,         // an empty key, or a Bk key not of even length 2 to 16
    invalidSeed,        // a KeySeed that is not 10 bytes
    invalidPosition,    // a key position outside 0 .. key length - 1
    noCheckMember,      // no colon preceded by a double-quoted name
    badCheckValue,      // the number after the last colon is no 32-bit "%d"
    invalidBlob,        // shorter than 17 bytes, or a header key length not 2..16
    clockFailed,        // the current UTC time could not be read
};

class Error : public std::runtime_error {
public:
    Error(Errc code, const std::string &what) : std::runtime_error(what), code_(code) {}
    [[nodiscard]] Errc code() const noexcept { return code_; }

private:
    Errc code_;
};

namespace detail {

inline std::int32_t length32(std::size_t n, const char *what) {
    if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw Error(Errc::tooLarge,
                    std::string("ruvedaz: ") + what + " is longer than 2^31-1 bytes");
    return static_cast<std::int32_t>(n);
}

inline void needRoom(std::size_t have, std::size_t need, const char *what) {
    if (have < need)
        throw Error(Errc::bufferTooSmall, std::string("ruvedaz: ") + what + " needs " +
                                              std::to_string(need) + " bytes, got " +
                                              std::to_string(have));
}

inline const std::uint8_t *bytesOf(std::string_view s) {
    // The view's bytes outlive the view: cppcheck takes it for a container.
    // cppcheck-suppress returnDanglingLifetime
    return reinterpret_cast<const std::uint8_t *>(s.data());
}

inline std::span<const std::uint8_t> spanOf(std::string_view s) { return {bytesOf(s), s.size()}; }

inline std::span<std::uint8_t> spanOf(std::string &s) {
    return {reinterpret_cast<std::uint8_t *>(s.data()), s.size()};
}

// The C functions take null for "no buffer"; an empty span may have a null
// data pointer, so calls with nothing to transform get a real one.
inline const std::uint8_t *nonNull(const std::uint8_t *p) {
    static const std::uint8_t none = 0;
    return p != nullptr ? p : &none;
}

} // namespace detail

// A key for the stream transform: any length from 1. The Bk blob takes even
// lengths from 2 to 16, which validForBk() tells.
class Key {
public:
    explicit Key(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {
        if (bytes_.empty()) throw Error(Errc::invalidKey, "ruvedaz: a key needs at least one byte");
        detail::length32(bytes_.size(), "key");
    }

    [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }
    [[nodiscard]] std::size_t size() const noexcept { return bytes_.size(); }
    [[nodiscard]] std::int32_t length32() const noexcept {
        return static_cast<std::int32_t>(bytes_.size());
    }
    [[nodiscard]] bool validForBk() const noexcept { return format::bkKeyLengthValid(length32()); }
    friend bool operator==(const Key &, const Key &) = default;

private:
    std::vector<std::uint8_t> bytes_;
};

// The 10-byte time seed: byte 0 is the caller's, byte 1 holds 8, bytes 2..9
// the UTC time. Only bytes 2..9 enter the key.
class KeySeed {
public:
    KeySeed() = default;
    explicit KeySeed(std::span<const std::uint8_t> bytes) {
        if (bytes.size() != kSeedLength)
            throw Error(Errc::invalidSeed,
                        "ruvedaz: a KeySeed is 10 bytes, got " + std::to_string(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), bytes_.begin());
    }

    [[nodiscard]] std::span<const std::uint8_t, kSeedLength> bytes() const noexcept {
        return bytes_;
    }
    [[nodiscard]] std::span<std::uint8_t, kSeedLength> bytes() noexcept { return bytes_; }
    friend bool operator==(const KeySeed &, const KeySeed &) = default;

private:
    std::array<std::uint8_t, kSeedLength> bytes_{};
};

struct SeededKey {
    Key key;
    KeySeed seed; // byte 0 is 0
};

// A KeySeed from the current UTC time and the key it gives.
inline SeededKey newKey() {
    std::array<std::uint8_t, RUVEDAZ_KEY_BUF_LEN> buf{};
    KeySeed seed;
    if (QX_getKey(buf.data(), seed.bytes().data(), nullptr) != RUVEDAZ_KEY_LEN)
        throw Error(Errc::clockFailed, "ruvedaz: cannot read the current UTC time");
    return {Key(std::span(buf).first(kKeyLength)), seed};
}

// The key a received KeySeed gives; reads no clock.
inline Key deriveKey(const KeySeed &seed) {
    std::array<std::uint8_t, RUVEDAZ_KEY_BUF_LEN> buf{};
    if (QX_getKey(buf.data(), nullptr, seed.bytes().data()) != RUVEDAZ_KEY_LEN)
        throw Error(Errc::invalidSeed, "ruvedaz: QX_getKey rejected the seed");
    return Key(std::span(buf).first(kKeyLength));
}

// Encodes one message into out, which needs in.size() bytes (it may be the
// very bytes of in). Every call is a message of its own, starting at key
// position 0; an Encoder encodes one message in pieces of any length.
inline std::span<std::uint8_t> encode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                      const Key &key) {
    const std::int32_t len = detail::length32(in.size(), "input");
    detail::needRoom(out.size(), in.size(), "ruvedaz::encode output");
    if (len == 0) return out.first(0);
    std::int32_t outLen = 0;
    if (QX_encodeSendData(out.data(), in.data(), len, &outLen, key.bytes().data(),
                          key.length32()) == nullptr)
        throw Error(Errc::invalidKey, "ruvedaz: QX_encodeSendData rejected the key");
    return out.first(in.size());
}

inline std::vector<std::uint8_t> encode(std::span<const std::uint8_t> in, const Key &key) {
    std::vector<std::uint8_t> out(in.size());
    encode(in, out, key);
    return out;
}

// Text in, text out: the encoded bytes in a std::string of the same length.
inline std::string encode(std::string_view in, const Key &key) {
    std::string out(in.size(), '\0');
    encode(detail::spanOf(in), detail::spanOf(out), key);
    return out;
}

// An offset into a message, in bytes from its start: any offset names the
// key position offset mod key length. A key position itself is an
// std::int32_t from 0 to key length - 1; where a caller knows only how far
// into the message a piece starts, it passes an Offset instead.
struct Offset {
    std::uint64_t bytes;
};

namespace detail {

// The key and the position within it that Encoder and Decoder carry from
// piece to piece.
class KeyPosition {
public:
    // The key position of the next byte: its offset in the message modulo
    // the key length.
    [[nodiscard]] std::int32_t position() const noexcept { return position_; }
    // Throws invalidPosition for a key position outside 0 .. key length - 1.
    void reset(std::int32_t position = 0) {
        if (!format::positionValid(position, key_.length32()))
            throw Error(Errc::invalidPosition, "ruvedaz: key position " + std::to_string(position) +
                                                   " outside 0.." +
                                                   std::to_string(key_.length32() - 1));
        position_ = position;
    }
    void reset(Offset offset) noexcept {
        position_ = format::positionOfOffset(offset.bytes, key_.length32());
    }
    [[nodiscard]] const Key &key() const noexcept { return key_; }

protected:
    KeyPosition(Key key, std::int32_t position) : key_(std::move(key)) { reset(position); }
    KeyPosition(Key key, Offset offset) : key_(std::move(key)) { reset(offset); }

    Key key_;
    std::int32_t position_ = 0;
};

} // namespace detail

// Encodes one message piece by piece, carrying the key position from call
// to call: the pieces, one after the other, are the bytes of one encode()
// of the whole message, whatever their lengths. Start a new Encoder, or
// reset(), at each message boundary.
class Encoder : public detail::KeyPosition {
public:
    explicit Encoder(Key key, std::int32_t position = 0) : KeyPosition(std::move(key), position) {}
    Encoder(Key key, Offset offset) : KeyPosition(std::move(key), offset) {}

    // Encodes the next piece into out, which needs in.size() bytes (it may
    // be the very bytes of in). Returns the in.size() encoded bytes.
    std::span<std::uint8_t> encode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
        const std::int32_t len = detail::length32(in.size(), "input");
        detail::needRoom(out.size(), in.size(), "ruvedaz::Encoder output");
        if (len == 0) return out.first(0);
        // Every call of the C encoder starts at key position 0: from another
        // position it is given the key rotated to it.
        const std::int32_t n = key_.length32();
        const std::uint8_t *key = key_.bytes().data();
        std::int32_t used = n;
        if (position_ != 0) {
            window_.resize(std::min(key_.size(), in.size() + 2));
            used = format::encoderKeyWindow(key, n, position_, in.size(), window_.data());
            key = window_.data();
        }
        std::int32_t outLen = 0;
        if (QX_encodeSendData(out.data(), in.data(), len, &outLen, key, used) == nullptr)
            throw Error(Errc::invalidKey, "ruvedaz: QX_encodeSendData rejected the key");
        position_ = format::positionAfter(position_, in.size(), n);
        return out.first(in.size());
    }

    std::vector<std::uint8_t> encode(std::span<const std::uint8_t> in) {
        std::vector<std::uint8_t> out(in.size());
        encode(in, out);
        return out;
    }

    std::string encode(std::string_view in) {
        std::string out(in.size(), '\0');
        encode(detail::spanOf(in), detail::spanOf(out));
        return out;
    }

private:
    std::vector<std::uint8_t> window_; // the key bytes from position_ on
};

// Decodes one message piece by piece, carrying the key position from call
// to call. Start a new Decoder, or reset(), at each message boundary.
class Decoder : public detail::KeyPosition {
public:
    explicit Decoder(Key key, std::int32_t position = 0) : KeyPosition(std::move(key), position) {}
    Decoder(Key key, Offset offset) : KeyPosition(std::move(key), offset) {}

    // Decodes the next piece into out, which needs in.size() + 1 bytes: a 0
    // byte is written after the data. Returns the in.size() decoded bytes.
    std::span<std::uint8_t> decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
        const std::int32_t len = detail::length32(in.size(), "input");
        detail::needRoom(out.size(), in.size() + 1, "ruvedaz::Decoder output");
        std::int32_t outLen = 0;
        if (QX_decodeRecvData(out.data(), detail::nonNull(in.data()), len, &outLen,
                              key_.bytes().data(), key_.length32(), &position_) == nullptr)
            throw Error(Errc::invalidKey, "ruvedaz: QX_decodeRecvData rejected the key");
        return out.first(in.size());
    }

    std::vector<std::uint8_t> decode(std::span<const std::uint8_t> in) {
        std::vector<std::uint8_t> out(in.size() + 1);
        decode(in, out);
        out.pop_back();
        return out;
    }

    std::string decode(std::string_view in) {
        std::string out(in.size() + 1, '\0');
        decode(detail::spanOf(in), detail::spanOf(out));
        out.pop_back();
        return out;
    }
};

// Decodes a whole message.
inline std::vector<std::uint8_t> decode(std::span<const std::uint8_t> in, const Key &key) {
    return Decoder(key).decode(in);
}

inline std::string decode(std::string_view in, const Key &key) { return Decoder(key).decode(in); }

// The number after the last colon of completed member text, in the form
// completion writes it: an optional '-', digits without leading zeros, within
// 32 bits, then "}" and nothing but line ends, spaces or 0 bytes. Anything
// else throws: a peer's text that strays from that form is not taken on trust.
inline std::int32_t statedCheckValue(std::string_view text) {
    std::int32_t value = 0;
    switch (format::statedCheckValue(detail::bytesOf(text), detail::length32(text.size(), "text"),
                                     &value)) {
    case format::RUVEDAZ_STATED_OK: return value;
    case format::RUVEDAZ_STATED_NO_COLON:
        throw Error(Errc::noCheckMember, "ruvedaz: no check member (the text has no colon)");
    case format::RUVEDAZ_STATED_OUT_OF_RANGE:
        throw Error(Errc::badCheckValue, "ruvedaz: the check value does not fit in 32 bits");
    default:
        throw Error(Errc::badCheckValue, "ruvedaz: no decimal check value followed by '}' after "
                                         "the last colon");
    }
}

namespace detail {

// Throws noCheckMember when text has no check member as completion and
// verification find it; returns the value position.
inline std::size_t checkMember(std::string_view text) {
    std::int32_t pos = 0;
    switch (format::findCheckMember(bytesOf(text), length32(text.size(), "member text"), &pos)) {
    case format::RUVEDAZ_MEMBER_OK: return static_cast<std::size_t>(pos);
    case format::RUVEDAZ_MEMBER_NO_COLON:
        throw Error(Errc::noCheckMember, "ruvedaz: no check member (the text has no colon)");
    default:
        throw Error(Errc::noCheckMember, "ruvedaz: no check member (the last colon needs a "
                                         "double-quoted name before it)");
    }
}

} // namespace detail

struct BkEncoded {
    std::string text;               // the completed member text
    std::vector<std::uint8_t> blob; // header and body; bytes n..15 are 0
};

// Packs member text (up to and including the check member's colon, or
// already completed) into a Bk blob under a key of even length 2 to 16.
inline BkEncoded encodeBk(std::string_view memberText, const Key &key) {
    if (!key.validForBk())
        throw Error(Errc::invalidKey, "ruvedaz: a Bk key is an even number of bytes from 2 to 16, "
                                      "got " +
                                          std::to_string(key.size()));
    const std::size_t pos = detail::checkMember(memberText);
    // Completion writes at most 13 bytes from the value position and reads
    // the byte there even when the text ends with its colon: that one is 0.
    std::vector<std::uint8_t> text(std::max(memberText.size(), pos + kChkRoom), 0);
    std::copy(memberText.begin(), memberText.end(), text.begin());
    const std::int32_t len = detail::length32(memberText.size(), "member text");
    detail::length32(kBkHeaderLength + text.size(), "member text");
    std::vector<std::uint8_t> blob(kBkHeaderLength + pos + kChkRoom - 1, 0);
    const std::int32_t blobLen =
        QX_encodeBkData(text.data(), len, key.bytes().data(), key.length32(), blob.data());
    if (blobLen < static_cast<std::int32_t>(kBkHeaderLength))
        throw Error(Errc::noCheckMember, "ruvedaz: no check member (the last colon needs a "
                                         "double-quoted name before it)");
    const std::size_t completedLen = static_cast<std::size_t>(blobLen) - kBkHeaderLength;
    blob.resize(static_cast<std::size_t>(blobLen));
    return {std::string(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(completedLen)),
            std::move(blob)};
}

// The member text completed with its check value, as encodeBk() would pack it.
inline std::string complete(std::string_view memberText) {
    static const std::array<std::uint8_t, 2> throwAwayKey{};
    return encodeBk(memberText, Key(throwAwayKey)).text;
}

// The check value completion would write into memberText.
inline std::int32_t checkValue(std::string_view memberText) {
    return statedCheckValue(complete(memberText));
}

// True when the number after the last colon of completed member text is its
// check value. Throws when there is no such number or no check member.
inline bool verify(std::string_view completedText) {
    const std::int32_t stated = statedCheckValue(completedText);
    const std::int32_t len = detail::length32(completedText.size(), "member text");
    detail::checkMember(completedText); // so that -1 means a mismatch only
    return QX_checkChkValue(detail::bytesOf(completedText), len, stated) == 0;
}

// Opens a Bk blob into out, which needs blob.size() - 16 bytes (a 0 byte
// follows the text). Returns the blob.size() - 17 text bytes, unverified.
inline std::span<std::uint8_t> decodeBk(std::span<const std::uint8_t> blob,
                                        std::span<std::uint8_t> out) {
    if (blob.size() < kBkHeaderLength)
        throw Error(Errc::invalidBlob,
                    "ruvedaz: a Bk blob has at least 17 bytes, got " + std::to_string(blob.size()));
    const std::int32_t len = detail::length32(blob.size(), "blob");
    detail::needRoom(out.size(), blob.size() - kBkHeaderLength + 1, "ruvedaz::decodeBk output");
    if (QX_decodeBkData(blob.data(), out.data(), len) == nullptr)
        throw Error(Errc::invalidBlob, "ruvedaz: the blob header names no key of even length 2 "
                                       "to 16");
    return out.first(blob.size() - kBkHeaderLength);
}

inline std::string decodeBk(std::span<const std::uint8_t> blob) {
    std::vector<std::uint8_t> out(std::max(blob.size(), kBkHeaderLength) - kBkHeaderLength + 1);
    const std::span<std::uint8_t> text = decodeBk(blob, out);
    return std::string(text.begin(), text.end());
}

} // namespace ruvedaz

#endif /* RUVEDAZ_HPP */
