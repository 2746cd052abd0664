// SPDX-License-Identifier: MIT
// The keyed stream transform: the dispatched kernels against the scalar
// reference at any key length, start position, length and alignment, and the
// exported entry points against the contract for any key length, position
// and length the input picks, valid or not.
#include <fuzzer/FuzzedDataProvider.h>

#include "frame/cpu_features.h"
#include "fuzz_support.h"
#include "ruvedaz.h"
#include "stream/transform.h"
#include "stream/transform_pattern.h"

namespace ruvedaz::fuzz {
namespace {

// Keys up to 16 bytes, up to the longest key the kernels expand into a
// buffer (512), and past it take different paths.
constexpr uint32_t kShortKeyLen = 40;
constexpr uint32_t kLongKeyLen = 700;

// Every kernel this machine has, one per input: all of them, SSE2 only, or
// the scalar reference alone.
constexpr uint32_t kMasks[] = {~0U, ruvedaz::detail::kCpuSse2, 0U};

void kernelsAgree(const Bytes &data, const Bytes &key, uint32_t k, size_t split, size_t outOffset,
                  size_t inOffset) {
    const size_t len = data.size();
    if (len == 0) return; // kernels take at least one byte
    const auto n = static_cast<uint32_t>(key.size());
    Guarded in(data.data(), len, 0, inOffset);

    Guarded fast(len, outOffset);
    Guarded ref(len, outOffset);
    const uint32_t endFast = streamEncode(fast.data(), in.data(), len, key.data(), n, k);
    const uint32_t endRef = streamEncode_scalar(ref.data(), in.data(), len, key.data(), n, k);
    FUZZ_CHECK(endRef == static_cast<uint32_t>((k + len) % n));
    FUZZ_CHECK(endFast == endRef);
    FUZZ_CHECK(fast.block() == ref.block());
    FUZZ_CHECK(ref.filledOutside(0, len));
    const Bytes cipher(ref.data(), ref.data() + len);

    Guarded plainFast(len, inOffset);
    Guarded plainRef(len, inOffset);
    FUZZ_CHECK(streamDecode(plainFast.data(), cipher.data(), len, key.data(), n, k) == endRef);
    FUZZ_CHECK(streamDecode_scalar(plainRef.data(), cipher.data(), len, key.data(), n, k) ==
               endRef);
    FUZZ_CHECK(plainFast.block() == plainRef.block());
    FUZZ_CHECK(plainRef.filledOutside(0, len));
    FUZZ_CHECK(std::memcmp(plainRef.data(), data.data(), len) == 0);

    // In place, both directions.
    Guarded buf(data.data(), len, 0, outOffset);
    streamEncode(buf.data(), buf.data(), len, key.data(), n, k);
    FUZZ_CHECK(std::memcmp(buf.data(), cipher.data(), len) == 0);
    streamDecode(buf.data(), buf.data(), len, key.data(), n, k);
    FUZZ_CHECK(std::memcmp(buf.data(), data.data(), len) == 0);

    // Decoding in two pieces with the carried position.
    const size_t cut = split % len;
    if (cut != 0) {
        Guarded pieces(len, outOffset);
        const uint32_t mid = streamDecode(pieces.data(), cipher.data(), cut, key.data(), n, k);
        FUZZ_CHECK(mid == static_cast<uint32_t>((k + cut) % n));
        FUZZ_CHECK(streamDecode(pieces.data() + cut, cipher.data() + cut, len - cut, key.data(), n,
                                mid) == endRef);
        FUZZ_CHECK(std::memcmp(pieces.data(), data.data(), len) == 0);
    }
}

struct Args {
    bool nullOut, nullIn, nullOutLen, nullKeyPos, nullKey;
    int32_t len;
    int32_t keyLen;
    int32_t keyPos;
};

void encoderKeepsContract(const Bytes &data, const Bytes &key, const Args &a) {
    Guarded in(data.data(), data.size(), 0);
    Guarded out(data.size());
    int32_t outLen = 0x5A5A5A5A;
    uint8_t *r = QX_encodeSendData(a.nullOut ? nullptr : out.data(), a.nullIn ? nullptr : in.data(),
                                   a.len, a.nullOutLen ? nullptr : &outLen,
                                   a.nullKey ? nullptr : key.data(), a.keyLen);
    if (a.nullOut || a.nullIn || a.nullOutLen) {
        FUZZ_CHECK(r == nullptr && outLen == 0x5A5A5A5A && out.untouched());
        return;
    }
    if (a.len <= 0) {
        FUZZ_CHECK(r == out.data() && outLen == a.len && out.untouched());
        return;
    }
    if (a.nullKey || a.keyLen <= 0) {
        FUZZ_CHECK(r == nullptr && outLen == 0 && out.untouched());
        return;
    }
    const auto len = static_cast<size_t>(a.len);
    Bytes expected(len);
    streamEncode_scalar(expected.data(), data.data(), len, key.data(),
                        static_cast<uint32_t>(a.keyLen), 0);
    FUZZ_CHECK(r == out.data() && outLen == a.len);
    FUZZ_CHECK(std::memcmp(out.data(), expected.data(), len) == 0);
    FUZZ_CHECK(out.filledOutside(0, len));

    // The output length may be the very variable passed as the length.
    Guarded aliased(len);
    int32_t lenVar = a.len;
    QX_encodeSendData(aliased.data(), in.data(), lenVar, &lenVar, key.data(), a.keyLen);
    FUZZ_CHECK(lenVar == a.len && std::memcmp(aliased.data(), expected.data(), len) == 0);
}

void decoderKeepsContract(const Bytes &data, const Bytes &key, const Args &a) {
    Guarded in(data.data(), data.size(), 0);
    Guarded out(data.size() + 1);
    int32_t outLen = 0x5A5A5A5A;
    int32_t pos = a.keyPos;
    uint8_t *r =
        QX_decodeRecvData(a.nullOut ? nullptr : out.data(), a.nullIn ? nullptr : in.data(), a.len,
                          a.nullOutLen ? nullptr : &outLen, a.nullKey ? nullptr : key.data(),
                          a.keyLen, a.nullKeyPos ? nullptr : &pos);
    if (a.nullOut || a.nullIn || a.nullOutLen || a.nullKeyPos) {
        FUZZ_CHECK(r == nullptr && outLen == 0x5A5A5A5A && pos == a.keyPos);
        FUZZ_CHECK(out.untouched());
        return;
    }
    if (a.len < 0) {
        FUZZ_CHECK(r == out.data() && outLen == a.len && pos == a.keyPos);
        FUZZ_CHECK(out.untouched());
        return;
    }
    if (a.len == 0 || a.nullKey || a.keyLen <= 0) {
        FUZZ_CHECK(r == (a.len == 0 ? out.data() : nullptr));
        FUZZ_CHECK(outLen == 0 && pos == a.keyPos && out[0] == 0);
        FUZZ_CHECK(out.filledOutside(0, 1));
        return;
    }
    const auto len = static_cast<size_t>(a.len);
    const auto n = static_cast<uint32_t>(a.keyLen);
    // A stray start position is reduced Euclidean-wise into the key.
    int32_t start = a.keyPos % a.keyLen;
    if (start < 0) start += a.keyLen;
    Bytes expected(len);
    const uint32_t end = streamDecode_scalar(expected.data(), data.data(), len, key.data(), n,
                                             static_cast<uint32_t>(start));
    FUZZ_CHECK(r == out.data() && outLen == a.len && pos == static_cast<int32_t>(end));
    FUZZ_CHECK(pos >= 0 && pos < a.keyLen);
    FUZZ_CHECK(std::memcmp(out.data(), expected.data(), len) == 0 && out[len] == 0);
    FUZZ_CHECK(out.filledOutside(0, len + 1));
}

} // namespace
} // namespace ruvedaz::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    using namespace ruvedaz::fuzz;
    FuzzedDataProvider fdp(input, size);
    const auto flags = fdp.ConsumeIntegral<uint16_t>();
    const auto rawKeyLen = fdp.ConsumeIntegral<int32_t>();
    const auto rawPos = fdp.ConsumeIntegral<int32_t>();
    const auto rawLen = fdp.ConsumeIntegral<int32_t>();
    const auto outOffset = fdp.ConsumeIntegral<uint8_t>();
    const auto inOffset = fdp.ConsumeIntegral<uint8_t>();
    const auto split = fdp.ConsumeIntegral<uint16_t>();
    const auto n =
        fdp.ConsumeIntegralInRange<uint32_t>(1, (flags & 0x800U) != 0 ? kLongKeyLen : kShortKeyLen);
    Bytes key = fdp.ConsumeBytes<uint8_t>(n);
    key.resize(n);
    const auto k = fdp.ConsumeIntegralInRange<uint32_t>(0, n - 1);
    const Bytes data = fdp.ConsumeRemainingBytes<uint8_t>();

    ruvedaz::detail::setCpuFeatureMask(kMasks[((flags >> 12) & 7U) % 3U]);
    // Half the inputs with the stores around the caches from the shortest
    // aligned run on, so that their loops see every length.
    ruvedaz::detail::setStreamMinLen((flags & 0x8000U) != 0
                                         ? ruvedaz::detail::pattern::kAlignMinLen
                                         : ruvedaz::detail::pattern::kStreamMinLen);
    kernelsAgree(data, key, k, split, outOffset, inOffset);

    Args a{};
    const unsigned nulls = flags & 0x1FU; // mostly none, sometimes one or more
    if (nulls >= 0x10U) {
        a.nullOut = (nulls & 1U) != 0;
        a.nullIn = (nulls & 2U) != 0;
        a.nullOutLen = (nulls & 4U) != 0;
        a.nullKeyPos = (nulls & 8U) != 0;
    }
    a.nullKey = (flags & 0x20U) != 0 && (flags & 0x40U) != 0;
    switch ((flags >> 7) & 3U) {
    case 0:
    case 1: a.len = static_cast<int32_t>(data.size()); break;
    case 2: a.len = 0; break;
    default: a.len = static_cast<int32_t>(static_cast<uint32_t>(rawLen) | 0x80000000U); break;
    }
    // A key length the key covers, or one of zero or below.
    if ((flags & 0x200U) != 0 && rawKeyLen <= 0)
        a.keyLen = rawKeyLen;
    else
        a.keyLen = 1 + static_cast<int32_t>(static_cast<uint32_t>(rawKeyLen) % n);
    a.keyPos = (flags & 0x400U) != 0 ? rawPos : static_cast<int32_t>(k);

    encoderKeepsContract(data, key, a);
    decoderKeepsContract(data, key, a);
    return 0;
}
