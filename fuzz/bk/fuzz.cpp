// SPDX-License-Identifier: MIT
// The Bk blob. Decoding any bytes at any length writes only what the
// contract allows; encoding any text with any key length either rejects the
// call with both buffers untouched or gives a blob that decodes to the
// completed text. The bytes are the input's own, after a prefix that a Prng
// writes to a length the input picks: long bodies take the kernels' long
// paths.
#include "bk/bk.h"
#include "chk/chkvalue.h"
#include "fuzz_support.h"
#include "ruvedaz.h"
#include "ruvedaz/detail/format.h"
#include "stream/transform.h"
#include "stream/transform_pattern.h"

namespace ruvedaz::fuzz {
namespace {

constexpr size_t kHeader = RUVEDAZ_BK_HEADER_LEN;
constexpr size_t kRoom = RUVEDAZ_CHK_ROOM;
constexpr int32_t kMaxKey = RUVEDAZ_FORMAT_BK_MAX_KEY_LEN;
constexpr size_t kLengthByte = RUVEDAZ_FORMAT_BK_LENGTH_BYTE;
constexpr size_t kMixByte = RUVEDAZ_FORMAT_BK_MIX_BYTE;

bool validKeyLen(int32_t n) { return n >= 2 && n <= kMaxKey && n % 2 == 0; }

// The body a valid header gives, decoded with the scalar reference.
Bytes expectedBody(const uint8_t *blob, size_t bodyLen, int32_t n) {
    uint8_t key[kMaxKey] = {};
    const int32_t half = n / 2;
    for (int32_t j = 0; j < half; ++j) {
        key[2 * j] = rotr3(blob[j]);
        key[2 * j + 1] = rotr3(blob[half + j]);
    }
    Bytes body(bodyLen);
    if (bodyLen != 0)
        streamDecode_scalar(body.data(), blob + kHeader, bodyLen, key, static_cast<uint32_t>(n), 0);
    return body;
}

// blob holds exactly the bytes the caller has, so any read past them fails.
void decodeKeepsContract(const Bytes &blob, int32_t blobLen) {
    const size_t outSize =
        blobLen > static_cast<int32_t>(kHeader) ? static_cast<size_t>(blobLen) - kHeader + 1 : 1;
    Guarded out(outSize);
    uint8_t *r = QX_decodeBkData(blob.data(), out.data(), blobLen);
    if (blobLen < static_cast<int32_t>(kHeader)) {
        FUZZ_CHECK(r == nullptr && out.untouched());
        return;
    }
    const int32_t n = static_cast<int8_t>(blob[kLengthByte]) ^ static_cast<int8_t>(blob[kMixByte]);
    if (!validKeyLen(n)) {
        FUZZ_CHECK(r == nullptr && out[0] == 0 && out.filledOutside(0, 1));
        return;
    }
    const size_t bodyLen = static_cast<size_t>(blobLen) - kHeader;
    const Bytes body = expectedBody(blob.data(), bodyLen, n);
    FUZZ_CHECK(r == out.data());
    FUZZ_CHECK(bodyLen == 0 || std::memcmp(out.data(), body.data(), bodyLen) == 0);
    FUZZ_CHECK(out[bodyLen] == 0 && out.filledOutside(0, bodyLen + 1));
}

void roundTrip(const Bytes &text, int32_t len, const Bytes &key, int32_t keyLen, uint8_t roomFill,
               uint8_t blobFill, uint16_t cut) {
    Guarded buf(text.data(), text.size(), kRoom);
    for (size_t i = 0; i < kRoom; ++i) buf[text.size() + i] = roomFill;
    Guarded reference = buf;
    const Bytes textBefore = buf.block();
    const int32_t completedLen = appendChkValue(reference.data(), len);

    Guarded blob(kHeader + text.size() + kRoom, 0, blobFill);
    const int32_t result = QX_encodeBkData(buf.data(), len, key.data(), keyLen, blob.data());
    if (!validKeyLen(keyLen) || completedLen < 0) {
        FUZZ_CHECK(result == 0 && buf.block() == textBefore && blob.untouched());
        return;
    }
    // Completion in place exactly as appendChkValue does it.
    FUZZ_CHECK(result == completedLen + static_cast<int32_t>(kHeader));
    FUZZ_CHECK(buf.block() == reference.block());

    // Written: the key bytes, the length byte and the body, nothing else.
    const auto n = static_cast<size_t>(keyLen);
    const auto total = static_cast<size_t>(result);
    for (size_t i = 0; i < blob.block().size(); ++i) {
        const size_t at = i - blob.start(); // wraps for the front guard
        const bool written = at < n || at == kLengthByte || (at >= kHeader && at < total);
        FUZZ_CHECK(written || blob.block()[i] == blobFill);
    }

    // Decoding gives back the completed text, from the whole blob or a prefix.
    const Bytes exact(blob.data(), blob.data() + total);
    const auto bodyLen = static_cast<size_t>(completedLen);
    for (const size_t len17 : {bodyLen, static_cast<size_t>(cut) % (bodyLen + 1)}) {
        Guarded out(len17 + 1);
        const auto blobLen = static_cast<int32_t>(kHeader + len17);
        FUZZ_CHECK(QX_decodeBkData(exact.data(), out.data(), blobLen) == out.data());
        FUZZ_CHECK(len17 == 0 || std::memcmp(out.data(), buf.data(), len17) == 0);
        FUZZ_CHECK(out[len17] == 0 && out.filledOutside(0, len17 + 1));
    }
}

} // namespace
} // namespace ruvedaz::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    using namespace ruvedaz::fuzz;
    Choices c(input, size);
    const auto mode = c.integral<uint8_t>();
    const auto rawLen = c.integral<int32_t>();
    const auto rawKeyLen = c.integral<int32_t>();
    const auto roomFill = c.integral<uint8_t>();
    const auto blobFill = c.integral<uint8_t>();
    const auto cut = c.integral<uint16_t>();
    Bytes key(kMaxKey);
    for (uint8_t &b : key) b = c.integral<uint8_t>();
    // No prefix, one around the run lengths where the kernels change their
    // way, or any up to twice the longest of those.
    size_t prefix = 0;
    switch ((mode >> 4) & 3U) {
    case 0: break;
    case 1:
    case 2:
        prefix = c.near({kStreamVectorMinLen, pattern::kAlignMinLen, pattern::kBackwardMinLen,
                         pattern::kPairMinLen},
                        2 * pattern::kMaxStep, 0, 2 * pattern::kAlignMinLen);
        break;
    default: prefix = c.inRange(0, 2 * pattern::kPairMinLen); break;
    }
    Bytes data(prefix);
    c.prng().fill(data.data(), prefix);
    const Bytes literal = c.rest();
    data.insert(data.end(), literal.begin(), literal.end());
    const auto size32 = static_cast<int32_t>(data.size());

    // The data as a blob: its whole length, a shorter one, or one shorter
    // than a header.
    int32_t blobLen = size32;
    if ((mode & 3U) == 1U)
        blobLen =
            static_cast<int32_t>(static_cast<uint32_t>(rawLen) % static_cast<uint32_t>(size32 + 1));
    constexpr auto kHeaderLen = static_cast<int32_t>(kHeader);
    if ((mode & 3U) == 2U)
        blobLen = rawLen < kHeaderLen ? rawLen : kHeaderLen - 1 - (rawLen & 0xFF);
    decodeKeepsContract(data, blobLen);

    // The data as member text, under a valid key length or any other.
    const int32_t keyLen = (mode & 4U) != 0
                               ? rawKeyLen
                               : 2 * (1 + static_cast<int32_t>(static_cast<uint32_t>(rawKeyLen) %
                                                               static_cast<uint32_t>(kMaxKey / 2)));
    const int32_t len = (mode & 8U) != 0 && rawLen <= size32 ? rawLen : size32;
    roundTrip(data, len, key, keyLen, roomFill, blobFill, cut);
    return 0;
}
