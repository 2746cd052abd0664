// SPDX-License-Identifier: MIT
// The keyed stream transform. Every vector kernel this machine has must give
// the scalar reference's bytes and end position for any key length, start
// position, length, alignment and buffer layout, and the exported entry
// points must keep the contract for any arguments, valid or not.
//
// The kernels change their way at thresholds of the key length and of the
// run length, some of them tens of KiB long; the input therefore
// only picks the shape of a run (Choices) and a Prng writes its key and its
// bytes, so that every path is reached from inputs of a few dozen bytes.
#include <algorithm>

#include "frame/cpu_features.h"
#include "fuzz_support.h"
#include "ruvedaz.h"
#include "stream/transform.h"
#include "stream/transform_pattern.h"

namespace ruvedaz::fuzz {
namespace {

// Past the shortest key read a block at a time, by a partial block.
constexpr size_t kLongestKey =
    size_t{pattern::kKeyBlockMinKey} + 2 * pattern::kKeyBlockLen + pattern::kMaxStep;
// Runs over such a key that pass over it several times.
constexpr size_t kLongestRun = 3 * kLongestKey;
// Shorter runs, picked uniformly: every way of the short-run code and of the
// first aligned runs.
constexpr size_t kShortRun = 2 * pattern::kAlignMinLen;

// Every kernel this machine has, one per input for the exported entry
// points: all of them, SSE2 only, or the scalar reference alone.
constexpr uint32_t kMasks[] = {~0U, kCpuSse2, 0U};

// The vector kernels of this build that this CPU runs, called directly,
// whatever mask the exported entry points are under.
struct Kernels {
    StreamKernels list[3];
    size_t count = 0;
};
const Kernels &machineKernels() {
    static const Kernels kernels = [] {
        setCpuFeatureMask(~0U);
        const uint32_t features = cpuFeatures();
        Kernels k;
        for (const uint32_t feature : {uint32_t{kCpuAvx2}, uint32_t{kCpuSse2}, uint32_t{kCpuNeon}})
            if ((features & feature) != 0) k.list[k.count++] = selectStreamKernels(feature);
        return k;
    }();
    return kernels;
}

// Where a run reads and writes: out and in apart (in two heap blocks, or in
// one block at a chosen distance, which decides whether the kernels go
// backward), or out == in.
enum class Layout : uint8_t { kApart, kDistance, kInPlace };
struct Placement {
    Layout layout;
    size_t inOffset;
    size_t outOffset;
    size_t residue; // kDistance: (out - in) mod the alias page
    bool outFirst;  // kDistance: out below in
};

// Runs kernel over src in the placement and checks that it wrote want and
// nothing else, returned end, and left its input alone.
void runPlaced(StreamKernelFn kernel, const Bytes &src, const Bytes &want, uint32_t end,
               const Bytes &key, uint32_t k, const Placement &at) {
    const size_t len = src.size();
    const auto n = static_cast<uint32_t>(key.size());
    switch (at.layout) {
    case Layout::kInPlace: {
        Guarded buf(src.data(), len, 0, at.outOffset);
        FUZZ_CHECK(kernel(buf.data(), buf.data(), len, key.data(), n, k) == end);
        FUZZ_CHECK(std::memcmp(buf.data(), want.data(), len) == 0);
        FUZZ_CHECK(buf.filledOutside(0, len));
        return;
    }
    case Layout::kApart: {
        Guarded in(src.data(), len, 0, at.inOffset);
        Guarded out(len, at.outOffset);
        FUZZ_CHECK(kernel(out.data(), in.data(), len, key.data(), n, k) == end);
        FUZZ_CHECK(std::memcmp(out.data(), want.data(), len) == 0);
        FUZZ_CHECK(out.filledOutside(0, len));
        FUZZ_CHECK(std::memcmp(in.data(), src.data(), len) == 0 && in.filledOutside(0, len));
        return;
    }
    case Layout::kDistance: {
        // The distance is at least len, so the two never overlap.
        const size_t pages = (len + pattern::kAliasPage - 1) / pattern::kAliasPage;
        const size_t residue = at.outFirst ? (pattern::kAliasPage - at.residue) : at.residue;
        const size_t distance = pages * pattern::kAliasPage + residue % pattern::kAliasPage;
        Guarded block(distance + len, at.inOffset);
        const size_t inAt = at.outFirst ? distance : 0;
        const size_t outAt = at.outFirst ? 0 : distance;
        std::memcpy(block.data() + inAt, src.data(), len);
        FUZZ_CHECK(kernel(block.data() + outAt, block.data() + inAt, len, key.data(), n, k) == end);
        FUZZ_CHECK(std::memcmp(block.data() + outAt, want.data(), len) == 0);
        FUZZ_CHECK(std::memcmp(block.data() + inAt, src.data(), len) == 0);
        std::memset(block.data() + inAt, Guarded::kFill, len);
        FUZZ_CHECK(block.filledOutside(outAt, outAt + len));
        return;
    }
    }
}

// cipher is plain encoded by the scalar reference from position k, and end
// the position after it. Decoding is right when it gives plain back.
void kernelsAgree(const Bytes &plain, const Bytes &cipher, uint32_t end, const Bytes &key,
                  uint32_t k, size_t cut, const Placement &at) {
    const size_t len = plain.size();
    const auto n = static_cast<uint32_t>(key.size());
    FUZZ_CHECK(end == static_cast<uint32_t>((k + len) % n));

    // The dispatch point, under the input's mask.
    runPlaced(streamEncode, plain, cipher, end, key, k, at);
    runPlaced(streamDecode, cipher, plain, end, key, k, at);

    const Kernels &kernels = machineKernels();
    for (size_t i = 0; i < kernels.count; ++i) {
        const StreamKernels &kernel = kernels.list[i];
        runPlaced(kernel.encode, plain, cipher, end, key, k, at);
        runPlaced(kernel.decode, cipher, plain, end, key, k, at);

        // In two pieces with the carried position, each taking its own way.
        if (cut == 0 || cut >= len) continue;
        Bytes pieces(len);
        const uint32_t mid = kernel.decode(pieces.data(), cipher.data(), cut, key.data(), n, k);
        FUZZ_CHECK(mid == static_cast<uint32_t>((k + cut) % n));
        FUZZ_CHECK(kernel.decode(pieces.data() + cut, cipher.data() + cut, len - cut, key.data(), n,
                                 mid) == end);
        FUZZ_CHECK(pieces == plain);
        FUZZ_CHECK(kernel.encode(pieces.data(), plain.data(), cut, key.data(), n, k) == mid);
        FUZZ_CHECK(kernel.encode(pieces.data() + cut, plain.data() + cut, len - cut, key.data(), n,
                                 mid) == end);
        FUZZ_CHECK(pieces == cipher);
    }
}

struct Args {
    bool nullOut, nullIn, nullOutLen, nullKeyPos, nullKey;
    int32_t len;
    int32_t keyLen;
    int32_t keyPos;
};

// A result of the scalar reference computed already: bytes, from key
// position from, with a key of keyLen bytes. Saves a pass over long runs.
struct Known {
    const Bytes *bytes;
    uint32_t from;
    int32_t keyLen;
};

void encoderKeepsContract(const Bytes &data, const Bytes &key, const Args &a, const Known &known) {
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
    Bytes expected;
    if (known.from == 0 && known.keyLen == a.keyLen) {
        expected.assign(known.bytes->begin(), known.bytes->begin() + a.len);
    } else {
        expected.resize(len);
        streamEncode_scalar(expected.data(), data.data(), len, key.data(),
                            static_cast<uint32_t>(a.keyLen), 0);
    }
    FUZZ_CHECK(r == out.data() && outLen == a.len);
    FUZZ_CHECK(std::memcmp(out.data(), expected.data(), len) == 0);
    FUZZ_CHECK(out.filledOutside(0, len));

    // The output length may be the very variable passed as the length.
    Guarded aliased(len);
    int32_t lenVar = a.len;
    QX_encodeSendData(aliased.data(), in.data(), lenVar, &lenVar, key.data(), a.keyLen);
    FUZZ_CHECK(lenVar == a.len && std::memcmp(aliased.data(), expected.data(), len) == 0);
}

void decoderKeepsContract(const Bytes &data, const Bytes &key, const Args &a, const Known &known) {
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
    Bytes expected;
    uint32_t end = 0;
    if (known.from == static_cast<uint32_t>(start) && known.keyLen == a.keyLen) {
        expected.assign(known.bytes->begin(), known.bytes->begin() + a.len);
        end = pattern::positionAfter(known.from, len, n);
    } else {
        expected.resize(len);
        end = streamDecode_scalar(expected.data(), data.data(), len, key.data(), n,
                                  static_cast<uint32_t>(start));
    }
    FUZZ_CHECK(r == out.data() && outLen == a.len && pos == static_cast<int32_t>(end));
    FUZZ_CHECK(pos >= 0 && pos < a.keyLen);
    FUZZ_CHECK(std::memcmp(out.data(), expected.data(), len) == 0 && out[len] == 0);
    FUZZ_CHECK(out.filledOutside(0, len + 1));
}

// Key lengths: every one up to kShortKeyMax, which the widest kernel holds
// in registers, each in its own code; around the longest expanded key, the
// longest paired period and the shortest key read in blocks; or any other.
size_t pickKeyLen(Choices &c) {
    const auto kind = c.integral<uint8_t>() % 8U;
    if (kind < 4) return c.inRange(1, kShortKeyMax);
    if (kind < 7)
        return c.near({kShortKeyMax, pattern::kExpandMaxKey, pattern::kPairMaxPeriod,
                       pattern::kKeyBlockMinKey},
                      pattern::kMaxStep + 2, 1, pattern::kPairMaxPeriod);
    return c.inRange(pattern::kKeyBlockMinKey, kLongestKey);
}

// Run lengths around every threshold of the kernels, or any short one, and
// now and then any long one. The marks that depend on the key: twice its
// length, from which a long key is read in blocks, and the runs that pass
// over it once or several times.
size_t pickRunLen(Choices &c, size_t n) {
    const auto kind = c.integral<uint8_t>() % 8U;
    if (kind < 4) return c.inRange(1, kShortRun);
    if (kind < 7)
        return c.near({kStreamVectorMinLen, pattern::kAlignMinLen, pattern::kBackwardMinLen,
                       pattern::kPairMinLen, pattern::kPairMinPeriods * pattern::kPairMaxPeriod, n,
                       2 * n, 3 * n},
                      2 * pattern::kMaxStep + 2, 1, kShortRun);
    return c.inRange(1, (c.flag() ? 2 * n : 0) + 2 * pattern::kBackwardMinLen);
}

} // namespace
} // namespace ruvedaz::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    using namespace ruvedaz::fuzz;
    Choices c(input, size);
    const auto flags = c.integral<uint16_t>();
    const auto rawKeyLen = c.integral<int32_t>();
    const auto rawPos = c.integral<int32_t>();
    const auto rawLen = c.integral<int32_t>();

    const size_t n = pickKeyLen(c);
    const size_t len = std::min(pickRunLen(c, n), kLongestRun);
    // Any start, the exported encoder's own, or one just before the key
    // wraps, where a vector step crosses its end.
    size_t k = 0;
    switch (c.integral<uint8_t>() % 3U) {
    case 0: k = c.inRange(0, n - 1); break;
    case 1: break;
    default: k = n - 1 - c.inRange(0, pattern::kMaxStep + 2) % n; break;
    }
    Placement at{};
    at.layout = static_cast<Layout>(c.integral<uint8_t>() % 3U);
    at.inOffset = c.integral<uint8_t>() % 64U;
    at.outOffset = c.integral<uint8_t>() % 64U;
    at.outFirst = c.flag();
    // Out this far ahead of in modulo a page: 0 and from the reach on
    // forward, within it backward.
    at.residue = c.near({0, pattern::kAliasReach}, 16, 0, pattern::kAliasPage - 1);
    const size_t cut =
        c.flag()
            ? c.near({pattern::kAlignMinLen, pattern::kBackwardMinLen, pattern::kPairMinLen, n},
                     pattern::kMaxStep, 1, len)
            : c.inRange(0, len);

    Prng prng = c.prng();
    Bytes key(n);
    prng.fill(key.data(), n);
    Bytes data(len);
    prng.fill(data.data(), len);
    const Bytes literal = c.rest(); // the fuzzer's own bytes at the start
    if (!literal.empty() && len != 0)
        std::memcpy(data.data(), literal.data(), std::min(literal.size(), len));

    // Half the inputs store around the caches from the shortest aligned run
    // on, so that those loops see every length.
    ruvedaz::detail::setStreamMinLen((flags & 0x8000U) != 0 ? pattern::kAlignMinLen
                                                            : pattern::kStreamMinLen);
    machineKernels(); // found before any mask is set
    ruvedaz::detail::setCpuFeatureMask(kMasks[((flags >> 12) & 7U) % 3U]);
    Bytes cipher(len);
    const uint32_t end =
        len == 0 ? 0
                 : streamEncode_scalar(cipher.data(), data.data(), len, key.data(),
                                       static_cast<uint32_t>(n), static_cast<uint32_t>(k));
    if (len != 0) kernelsAgree(data, cipher, end, key, static_cast<uint32_t>(k), cut, at);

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
    case 1: a.len = static_cast<int32_t>(len); break;
    case 2: a.len = 0; break;
    default: a.len = static_cast<int32_t>(static_cast<uint32_t>(rawLen) | 0x80000000U); break;
    }
    // The whole key, a prefix of it, or a key length of zero or below.
    switch ((flags >> 9) & 3U) {
    case 0:
    case 1: a.keyLen = static_cast<int32_t>(n); break;
    case 2: a.keyLen = 1 + static_cast<int32_t>(static_cast<uint32_t>(rawKeyLen) % n); break;
    default: a.keyLen = rawKeyLen <= 0 ? rawKeyLen : -rawKeyLen; break;
    }
    a.keyPos = (flags & 0x800U) != 0 ? rawPos : static_cast<int32_t>(k);

    // The encoder takes the plain bytes, the decoder the encoded ones.
    const Known encoded{&cipher, static_cast<uint32_t>(k), static_cast<int32_t>(n)};
    const Known decoded{&data, static_cast<uint32_t>(k), static_cast<int32_t>(n)};
    encoderKeepsContract(data, key, a, encoded);
    decoderKeepsContract(cipher, key, a, decoded);
    ruvedaz::detail::setCpuFeatureMask(~0U);
    return 0;
}
