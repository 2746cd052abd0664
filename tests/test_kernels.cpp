// SPDX-License-Identifier: MIT
// Every fast kernel against the scalar reference, and the dispatch points
// under each forced feature set.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bk/bk.h"
#include "chk/chkvalue.h"
#include "frame/cpu_features.h"
#include "ruvedaz.h"
#include "stream/transform.h"
#include "stream/transform_pattern.h"
#include "test_support.h"

namespace ruvedaz::test {
namespace {

using StreamFn = uint32_t (*)(uint8_t *, const uint8_t *, size_t, const uint8_t *, uint32_t,
                              uint32_t);

struct StreamKernel {
    const char *name;
    uint32_t needs; // cpuFeatures() bits the kernel may only run with
    StreamFn encode;
    StreamFn decode;
};

const StreamKernel kStreamKernels[] = {
#if RUVEDAZ_KERNELS_X86
    {"sse2", kCpuSse2, streamEncode_sse2, streamDecode_sse2},
    {"avx2", kCpuAvx2, streamEncode_avx2, streamDecode_avx2},
#endif
#if RUVEDAZ_KERNELS_NEON
    {"neon", kCpuNeon, streamEncode_neon, streamDecode_neon},
#endif
    // The dispatch point itself, with whatever this CPU offers.
    {"dispatch", 0, streamEncode, streamDecode},
};

void PrintTo(const StreamKernel &kernel, std::ostream *os) { *os << kernel.name; }

bool runnable(uint32_t needs) { return (cpuFeatures() & needs) == needs; }

// Feature sets to force the dispatchers into, from none up to all detected.
std::vector<uint32_t> featureLadder() {
    std::vector<uint32_t> masks{0};
#if RUVEDAZ_X86
    for (uint32_t m : {uint32_t{kCpuSse2}, uint32_t{kCpuSse2 | kCpuAvx2}})
        if (runnable(m)) masks.push_back(m);
#endif
    if (runnable(kCpuNeon)) masks.push_back(kCpuNeon);
    return masks;
}

class ForcedFeatures {
public:
    explicit ForcedFeatures(uint32_t mask) { setCpuFeatureMask(mask); }
    ~ForcedFeatures() { setCpuFeatureMask(~0U); }
    ForcedFeatures(const ForcedFeatures &) = delete;
    ForcedFeatures &operator=(const ForcedFeatures &) = delete;
};

// One kernel call against the reference on the same input: separate
// misaligned buffers with guards, then in place.
void expectSameAsScalar(const StreamKernel &kernel, bool encode, const Bytes &key, uint32_t k,
                        const Bytes &in, size_t inOffset, size_t outOffset) {
    const StreamFn fast = encode ? kernel.encode : kernel.decode;
    const StreamFn ref = encode ? streamEncode_scalar : streamDecode_scalar;
    const auto n = static_cast<uint32_t>(key.size());
    const size_t len = in.size();
    SCOPED_TRACE(std::string(kernel.name) + (encode ? " encode" : " decode") + " n=" +
                 std::to_string(n) + " k=" + std::to_string(k) + " len=" + std::to_string(len) +
                 " offsets " + std::to_string(inOffset) + "/" + std::to_string(outOffset));

    Bytes expected(len);
    const uint32_t expectedEnd = ref(expected.data(), in.data(), len, key.data(), n, k);

    // Exact heap allocations, so that AddressSanitizer sees any read or
    // write outside the bytes given.
    Bytes exact(len);
    ASSERT_EQ(fast(exact.data(), in.data(), len, key.data(), n, k), expectedEnd);
    ASSERT_EQ(exact, expected);

    Guarded src(inOffset + len);
    std::copy(in.begin(), in.end(), src.data() + inOffset);
    Guarded dst(outOffset + len);
    ASSERT_EQ(fast(dst.data() + outOffset, src.data() + inOffset, len, key.data(), n, k),
              expectedEnd);
    ASSERT_EQ(dst.bytes(outOffset, outOffset + len), expected);
    ASSERT_TRUE(dst.guardsIntact());
    ASSERT_EQ(src.bytes(inOffset, inOffset + len), in) << "the input was written";

    ASSERT_EQ(fast(src.data() + inOffset, src.data() + inOffset, len, key.data(), n, k),
              expectedEnd);
    ASSERT_EQ(src.bytes(inOffset, inOffset + len), expected) << "in place";
    ASSERT_TRUE(src.guardsIntact());
}

class StreamKernels : public ::testing::TestWithParam<StreamKernel> {
protected:
    void SetUp() override {
        if (!runnable(GetParam().needs)) GTEST_SKIP() << "this CPU lacks " << GetParam().name;
    }
    std::mt19937 rng_{0xC0FFEE};

    size_t below(size_t bound) { return std::uniform_int_distribution<size_t>(0, bound - 1)(rng_); }
};

TEST_P(StreamKernels, ShortKeysEveryStartPosition) {
    for (size_t n = 1; n <= 64; ++n) {
        const Bytes key = randomBytes(rng_, n);
        for (uint32_t k = 0; k < n; ++k) {
            const Bytes in = randomBytes(rng_, below(5001));
            for (bool encode : {true, false})
                expectSameAsScalar(GetParam(), encode, key, k, in, below(64), below(64));
        }
    }
}

// Every length across the vector widths and unrolled steps, for key lengths
// that divide the width, do not, and exceed one step; 4, 7, 8, 15, 16 and 17
// sit at the edges of the widths by which keys of up to 16 bytes are loaded
// into registers.
TEST_P(StreamKernels, EveryLengthAroundTheVectorSteps) {
    for (size_t n : {size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{7}, size_t{8}, size_t{12},
                     size_t{15}, size_t{16}, size_t{17}, size_t{33}, size_t{130}}) {
        const Bytes key = randomBytes(rng_, n);
        for (size_t len = 0; len <= 600; ++len) {
            const Bytes in = randomBytes(rng_, len);
            const auto k = static_cast<uint32_t>(len % n);
            for (bool encode : {true, false})
                expectSameAsScalar(GetParam(), encode, key, k, in, len % 33, len % 31);
        }
    }
}

// Messages shorter than a few vectors, for every key that fits in registers
// and every start position: each length picks its own pieces and overlaps.
TEST_P(StreamKernels, ShortMessagesEveryKeyAndStart) {
    for (size_t n = 1; n <= 17; ++n) {
        const Bytes key = randomBytes(rng_, n);
        for (uint32_t k = 0; k < n; ++k)
            for (size_t len = 1; len <= 100; ++len) {
                const Bytes in = randomBytes(rng_, len);
                for (bool encode : {true, false})
                    expectSameAsScalar(GetParam(), encode, key, k, in, (len + k) % 32, len % 29);
            }
    }
}

// Keys around the switch from an expanded pattern to reading the key in
// place, and long keys, with start positions near the wrap at the end of the
// key, where the in-place reads switch to the window.
TEST_P(StreamKernels, LongKeysStartPositionsNearTheWrap) {
    for (size_t n : {size_t{511}, size_t{513}, size_t{1000}, size_t{1024}, size_t{1025},
                     size_t{4099}, size_t{100000}}) {
        const Bytes key = randomBytes(rng_, n);
        std::vector<uint32_t> starts{0, 1, 2};
        for (size_t back = 1; back <= 140; ++back)
            starts.push_back(static_cast<uint32_t>(n - back));
        for (int i = 0; i < 8; ++i) starts.push_back(static_cast<uint32_t>(below(n)));
        for (uint32_t k : starts) {
            const Bytes in = randomBytes(rng_, below(3 * n > 20000 ? 20000 : 3 * n));
            for (bool encode : {true, false})
                expectSameAsScalar(GetParam(), encode, key, k, in, below(64), below(64));
        }
    }
}

// Runs long enough to wrap a long key several times.
TEST_P(StreamKernels, LongMessages) {
    for (size_t n : {size_t{5}, size_t{12}, size_t{1000}, size_t{100000}}) {
        const Bytes key = randomBytes(rng_, n);
        const Bytes in = randomBytes(rng_, 350000 + below(100));
        for (bool encode : {true, false})
            expectSameAsScalar(GetParam(), encode, key, static_cast<uint32_t>(below(n)), in,
                               below(64), below(64));
    }
}

// Long runs over keys whose period with the vector width is short read two
// patterns placed so that every load is aligned: each start position and
// output alignment places them differently. Keys expanded and read in
// place (2000 bytes, period 4000); lengths at the shortest run that takes
// them and past the eight periods that a period of 4000 bytes needs.
TEST_P(StreamKernels, LongRunsOverAlignedPatterns) {
    for (size_t n : {size_t{5}, size_t{17}, size_t{24}, size_t{100}, size_t{1000}, size_t{2000}}) {
        const Bytes key = randomBytes(rng_, n);
        for (size_t len : {pattern::kPairMinLen, pattern::kPairMinPeriods * 4000 + 31}) {
            for (size_t t : {0U, 1U, 2U, 7U, 15U, 16U, 30U, 31U}) {
                const Bytes in = randomBytes(rng_, len + below(3));
                const auto k = static_cast<uint32_t>((t * 7) % n);
                for (bool encode : {true, false})
                    expectSameAsScalar(GetParam(), encode, key, k, in, below(64), t);
            }
        }
    }
}

// Keys long enough to be gone through a block at a time, in runs that pass
// over them at least twice: a key of whole blocks and one of a few bytes
// more, starts at the ends of the key and of its blocks, and runs that end
// on a pass and within a block.
TEST_P(StreamKernels, LongKeysInBlocks) {
    constexpr size_t kBlock = pattern::kKeyBlockLen;
    for (size_t n : {size_t{pattern::kKeyBlockMinKey}, 5 * kBlock + 5}) {
        const Bytes key = randomBytes(rng_, n);
        for (auto k : {size_t{0}, n - 1, kBlock, below(n)}) {
            for (size_t len : {2 * n, 2 * n + kBlock + 3}) {
                const Bytes in = randomBytes(rng_, len);
                for (bool encode : {true, false})
                    expectSameAsScalar(GetParam(), encode, key, static_cast<uint32_t>(k), in,
                                       below(64), below(64));
            }
        }
    }
}

// Runs long enough for non-temporal stores go through loops of their own;
// with the threshold lowered to the shortest aligned run, short runs reach them,
// for keys in registers, expanded and read in place, and in place too.
TEST_P(StreamKernels, RunsWithNonTemporalStores) {
    struct Lowered {
        Lowered() { setStreamMinLen(pattern::kAlignMinLen); }
        ~Lowered() { setStreamMinLen(pattern::kStreamMinLen); }
        Lowered(const Lowered &) = delete;
        Lowered &operator=(const Lowered &) = delete;
    } lowered;
    for (size_t n : {size_t{1}, size_t{5}, size_t{12}, size_t{16}, size_t{17}, size_t{100},
                     size_t{1024}, size_t{1025}, size_t{5000}}) {
        const Bytes key = randomBytes(rng_, n);
        for (size_t len :
             {size_t{512}, size_t{513}, size_t{600}, size_t{4095}, 20000 + below(100)}) {
            const Bytes in = randomBytes(rng_, len);
            for (bool encode : {true, false})
                expectSameAsScalar(GetParam(), encode, key, static_cast<uint32_t>(below(n)), in,
                                   below(64), below(64));
        }
    }
}

// Output placed a little ahead of the input within the page, where runs of
// 16 KiB and more go from their end to their start, and just outside that
// reach; both in one guarded buffer, so that a byte written outside the
// output shows.
TEST_P(StreamKernels, OutputJustAheadOfTheInputInItsPage) {
    constexpr size_t kPage = 4096;
    const StreamKernel &kernel = GetParam();
    for (size_t n : {size_t{1}, size_t{5}, size_t{12}, size_t{16}, size_t{17}, size_t{100},
                     size_t{512}, size_t{513}, size_t{1024}, size_t{1025}, size_t{100000}}) {
        const Bytes key = randomBytes(rng_, n);
        for (size_t d : {size_t{1}, size_t{31}, size_t{64}, size_t{200}, size_t{511}, size_t{512},
                         size_t{4032}}) {
            for (size_t len : {size_t{600}, 3000 + below(3000), size_t{16383}, size_t{16384},
                               16385 + below(300), 40000 + below(300)}) {
                const Bytes in = randomBytes(rng_, len);
                const auto k = static_cast<uint32_t>(below(n));
                const size_t inAt = below(64);
                const size_t outAt = inAt + len + (d + kPage - len % kPage) % kPage;
                for (bool encode : {true, false}) {
                    SCOPED_TRACE(std::string(kernel.name) + (encode ? " encode" : " decode") +
                                 " n=" + std::to_string(n) + " d=" + std::to_string(d) +
                                 " len=" + std::to_string(len));
                    const StreamFn fast = encode ? kernel.encode : kernel.decode;
                    const StreamFn ref = encode ? streamEncode_scalar : streamDecode_scalar;
                    Bytes expected(len);
                    const uint32_t end = ref(expected.data(), in.data(), len, key.data(),
                                             static_cast<uint32_t>(n), k);
                    Guarded buf(outAt + len);
                    std::copy(in.begin(), in.end(), buf.data() + inAt);
                    ASSERT_EQ(fast(buf.data() + outAt, buf.data() + inAt, len, key.data(),
                                   static_cast<uint32_t>(n), k),
                              end);
                    ASSERT_EQ(buf.bytes(outAt, outAt + len), expected);
                    ASSERT_EQ(buf.bytes(inAt, inAt + len), in) << "the input was written";
                    const Bytes gap = buf.bytes(inAt + len, outAt);
                    ASSERT_TRUE(std::all_of(gap.begin(), gap.end(),
                                            [](uint8_t b) { return b == Guarded::kFill; }));
                    ASSERT_TRUE(buf.bytes(0, inAt) == Bytes(inAt, Guarded::kFill));
                    ASSERT_TRUE(buf.guardsIntact());
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, StreamKernels, ::testing::ValuesIn(kStreamKernels),
                         [](const auto &param) { return std::string(param.param.name); });

// The feature word from raw identification registers. Leaf 1 ecx bits: 9
// SSSE3, 23 POPCNT, 27 OSXSAVE, 28 AVX; edx bit 26 SSE2; leaf 7 ebx bit 5
// AVX2; XCR0 bits 1 and 2: the OS saves the xmm and ymm registers.
TEST(CpuFeatures, FromCpuidRegisters) {
    constexpr uint32_t kSse2Edx = 1U << 26;
    constexpr uint32_t kAvxEcx = (1U << 9) | (1U << 23) | (1U << 27) | (1U << 28);
    constexpr uint32_t kAvx2Ebx = 1U << 5;
    struct Case {
        const char *cpu;
        CpuidLeaves leaves;
        uint32_t features;
    };
    const Case cases[] = {
        {"no basic leaf 1", {0, kAvxEcx, kSse2Edx, kAvx2Ebx, 0x7}, 0},
        {"SSE2 only", {1, 0, kSse2Edx, 0, 0}, kCpuSse2},
        {"SSE2 only, leaf 7 absent but its register garbage",
         {1, kAvxEcx, kSse2Edx, kAvx2Ebx, 0x7},
         kCpuSse2},
        {"AVX2, OS has not enabled the ymm state",
         {13, kAvxEcx, kSse2Edx, kAvx2Ebx, 0x3},
         kCpuSse2},
        {"AVX2, OS saves ymm but not xmm", {13, kAvxEcx, kSse2Edx, kAvx2Ebx, 0x5}, kCpuSse2},
        {"AVX2, OS without XSAVE (XCR0 not readable)",
         {13, kAvxEcx & ~(1U << 27), kSse2Edx, kAvx2Ebx, 0x7},
         kCpuSse2},
        {"AVX but no AVX2", {13, kAvxEcx, kSse2Edx, 0, 0x7}, kCpuSse2},
        {"AVX2 without POPCNT", {13, kAvxEcx & ~(1U << 23), kSse2Edx, kAvx2Ebx, 0x7}, kCpuSse2},
        {"AVX2 without SSSE3", {13, kAvxEcx & ~(1U << 9), kSse2Edx, kAvx2Ebx, 0x7}, kCpuSse2},
        {"everything", {13, kAvxEcx, kSse2Edx, kAvx2Ebx, 0x7}, kCpuSse2 | kCpuAvx2},
        {"everything, AVX-512 state too", {22, ~0U, ~0U, ~0U, 0xE7}, kCpuSse2 | kCpuAvx2},
    };
    for (const Case &c : cases) EXPECT_EQ(featuresFromCpuid(c.leaves), c.features) << c.cpu;
}

// What detection reads: leaf 1 only where leaf 0 reports it, leaf 7 (sub-leaf
// 0) only where it exists, XCR0 only with OSXSAVE, which XGETBV needs not to
// fault; each register from its own leaf. The fake CPU answers every leaf,
// sub-leaf 1 of leaf 7 differently from sub-leaf 0, and records the reads.
struct FakeCpu {
    uint32_t maxLeaf;
    uint32_t ecx1;
    std::vector<std::pair<uint32_t, uint32_t>> reads;
    int xcr0Reads = 0;
};
FakeCpu *g_fakeCpu = nullptr;

CpuidRegs fakeCpuid(uint32_t leaf, uint32_t subLeaf) {
    g_fakeCpu->reads.emplace_back(leaf, subLeaf);
    switch (leaf) {
    case 0: return {g_fakeCpu->maxLeaf, 0x756e6547, 0x6c65746e, 0x49656e69};
    case 1: return {0x306c3, 0x11, g_fakeCpu->ecx1, 0x1d1};
    case 7: return {0, subLeaf == 0 ? 0x77U : 0x99U, 0, 0};
    default: return {0xdead, 0xdead, 0xdead, 0xdead};
    }
}
uint64_t fakeXcr0() {
    ++g_fakeCpu->xcr0Reads;
    return 0xe7;
}

TEST(CpuFeatures, ReadsOnlyTheLeavesThatExist) {
    constexpr uint32_t kOsxsave = 1U << 27;
    using Reads = std::vector<std::pair<uint32_t, uint32_t>>;
    struct Case {
        const char *cpu;
        uint32_t maxLeaf, ecx1;
        Reads reads;
        bool readsXcr0;
        CpuidLeaves leaves;
    };
    const Case cases[] = {
        {"leaf 0 only", 0, kOsxsave, {{0, 0}}, false, {0, 0, 0, 0, 0}},
        {"leaf 1, no OSXSAVE", 1, 0x200, {{0, 0}, {1, 0}}, false, {1, 0x200, 0x1d1, 0, 0}},
        {"leaf 6, OSXSAVE", 6, kOsxsave, {{0, 0}, {1, 0}}, true, {6, kOsxsave, 0x1d1, 0, 0xe7}},
        {"leaf 7, no OSXSAVE", 7, 0, {{0, 0}, {1, 0}, {7, 0}}, false, {7, 0, 0x1d1, 0x77, 0}},
        {"leaf 13, OSXSAVE",
         13,
         kOsxsave,
         {{0, 0}, {1, 0}, {7, 0}},
         true,
         {13, kOsxsave, 0x1d1, 0x77, 0xe7}},
    };
    for (const Case &c : cases) {
        FakeCpu cpu{c.maxLeaf, c.ecx1, {}};
        g_fakeCpu = &cpu;
        const CpuidLeaves got = readCpuidLeaves(&fakeCpuid, &fakeXcr0);
        g_fakeCpu = nullptr;
        EXPECT_EQ(cpu.reads, c.reads) << c.cpu;
        EXPECT_EQ(cpu.xcr0Reads, c.readsXcr0 ? 1 : 0) << c.cpu;
        EXPECT_EQ(got.maxLeaf, c.leaves.maxLeaf) << c.cpu;
        EXPECT_EQ(got.ecx1, c.leaves.ecx1) << c.cpu;
        EXPECT_EQ(got.edx1, c.leaves.edx1) << c.cpu;
        EXPECT_EQ(got.ebx7, c.leaves.ebx7) << c.cpu;
        EXPECT_EQ(got.xcr0, c.leaves.xcr0) << c.cpu;
    }
}

// Which kernel each operation runs, for each feature word: what this build
// has and the CPU supports, the widest first, and the scalar reference for
// everything else.
TEST(Dispatch, KernelChosenForEachFeatureWord) {
    constexpr ChkKernels kChkScalar{chkValue_scalar, chkSkipped_scalar, chkPieceMap_scalar};
    struct Case {
        const char *cpu;
        uint32_t features;
        StreamFn encode;
        StreamFn decode;
        ChkKernels chk;
    };
    const Case cases[] = {
        {"nothing", 0, streamEncode_scalar, streamDecode_scalar, kChkScalar},
#if RUVEDAZ_KERNELS_X86
        {"SSE2", kCpuSse2, streamEncode_sse2, streamDecode_sse2, kChkScalar},
        {"SSE2 and AVX2",
         kCpuSse2 | kCpuAvx2,
         streamEncode_avx2,
         streamDecode_avx2,
         {chkValue_avx2, chkSkipped_avx2, chkPieceMap_avx2}},
        {"NEON on an x86 build", kCpuNeon, streamEncode_scalar, streamDecode_scalar, kChkScalar},
#else
        {"SSE2 without its kernels", kCpuSse2, streamEncode_scalar, streamDecode_scalar,
         kChkScalar},
        {"AVX2 without its kernels", kCpuSse2 | kCpuAvx2, streamEncode_scalar, streamDecode_scalar,
         kChkScalar},
#endif
#if RUVEDAZ_KERNELS_NEON
        {"NEON",
         kCpuNeon,
         streamEncode_neon,
         streamDecode_neon,
         {chkValue_neon, chkSkipped_neon, chkPieceMap_neon}},
#elif !RUVEDAZ_KERNELS_X86
        {"NEON without its kernels", kCpuNeon, streamEncode_scalar, streamDecode_scalar,
         kChkScalar},
#endif
    };
    for (const Case &c : cases) {
        const detail::StreamKernels stream = selectStreamKernels(c.features);
        EXPECT_EQ(stream.encode, c.encode) << c.cpu << ": encode";
        EXPECT_EQ(stream.decode, c.decode) << c.cpu << ": decode";
        const ChkKernels chk = selectChkKernels(c.features);
        EXPECT_EQ(chk.value, c.chk.value) << c.cpu << ": check value";
        EXPECT_EQ(chk.skipped, c.chk.skipped) << c.cpu << ": skipped bytes";
        EXPECT_EQ(chk.pieceMap, c.chk.pieceMap) << c.cpu << ": map of a piece";
    }
}

// This machine's own word: the kernels it runs are the ones it has.
TEST(Dispatch, DetectedFeaturesOfThisBuild) {
    const uint32_t features = cpuFeatures();
#if defined(__x86_64__) || defined(_M_X64)
    EXPECT_NE(features & kCpuSse2, 0U) << "SSE2 is part of x86-64";
#endif
#if RUVEDAZ_AARCH64
    EXPECT_EQ(features, uint32_t{kCpuNeon}) << "NEON is part of AArch64";
#endif
#if RUVEDAZ_KERNELS_X86 || RUVEDAZ_KERNELS_NEON
    if (features != 0) {
        EXPECT_NE(selectStreamKernels(features).encode, streamEncode_scalar);
    }
#else
    EXPECT_EQ(selectStreamKernels(features).encode, streamEncode_scalar);
    EXPECT_EQ(selectChkKernels(features).value, chkValue_scalar);
#endif
}

// The exported encoder takes short runs its own way on AVX2, with the
// kernel's short-key loops inlined; every run that way and around it, from
// exact-size buffers, and in place.
TEST(Dispatch, ExportedEncoderShortRuns) {
    std::mt19937 rng(11);
    const Bytes plain = randomBytes(rng, 600);
    for (uint32_t n = 1; n <= 17; ++n) {
        const Bytes key = randomBytes(rng, n);
        for (size_t len = 1; len <= plain.size(); ++len) {
            Bytes expected(len);
            streamEncode_scalar(expected.data(), plain.data(), len, key.data(), n, 0);
            const Bytes in(plain.begin(), plain.begin() + static_cast<ptrdiff_t>(len));
            Bytes out(len);
            auto outLen = static_cast<int32_t>(len);
            ASSERT_EQ(QX_encodeSendData(out.data(), in.data(), outLen, &outLen, key.data(),
                                        static_cast<int32_t>(n)),
                      out.data());
            ASSERT_EQ(outLen, static_cast<int32_t>(len));
            ASSERT_EQ(out, expected) << "key " << n << " len " << len;
            Bytes buf = in;
            QX_encodeSendData(buf.data(), buf.data(), outLen, &outLen, key.data(),
                              static_cast<int32_t>(n));
            ASSERT_EQ(buf, expected) << "in place, key " << n << " len " << len;
        }
    }
}

// The exported decoder for every key that fits in registers and one that
// does not, every length up to past the shortest aligned run, start
// positions inside the key and outside it, in separate exact-size buffers
// and in place: the position handed back, the length and the 0 byte after
// the data, each of the paths that a key length and a length take.
TEST(Dispatch, ExportedDecoderShortRuns) {
    std::mt19937 rng(12);
    const Bytes cipher = randomBytes(rng, 600);
    for (uint32_t n = 1; n <= 17; ++n) {
        const Bytes key = randomBytes(rng, n);
        const auto keyLen = static_cast<int32_t>(n);
        for (size_t len = 1; len <= cipher.size(); ++len) {
            const auto ilen = static_cast<int32_t>(len);
            // In range, and alternately below and above it.
            const int32_t inside = static_cast<int32_t>((len * 7) % n);
            const int32_t outside = len % 2 == 0 ? -static_cast<int32_t>(len % 29) - 1
                                                 : keyLen + static_cast<int32_t>(len % 31);
            for (const int32_t start : {inside, outside}) {
                const int32_t reduced = ((start % keyLen) + keyLen) % keyLen;
                Bytes expected(len);
                streamDecode_scalar(expected.data(), cipher.data(), len, key.data(), n,
                                    static_cast<uint32_t>(reduced));
                const auto end = static_cast<int32_t>((static_cast<size_t>(reduced) + len) % n);
                SCOPED_TRACE("key " + std::to_string(n) + " len " + std::to_string(len) +
                             " start " + std::to_string(start));

                const Bytes in(cipher.begin(), cipher.begin() + ilen);
                Bytes out(len + 1, 0xEE);
                int32_t outLen = -7;
                int32_t pos = start;
                ASSERT_EQ(QX_decodeRecvData(out.data(), in.data(), ilen, &outLen, key.data(),
                                            keyLen, &pos),
                          out.data());
                ASSERT_EQ(outLen, ilen);
                ASSERT_EQ(pos, end);
                ASSERT_EQ(out[len], 0);
                ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));

                Bytes buf(in);
                buf.push_back(0xEE);
                pos = start;
                outLen = ilen;
                QX_decodeRecvData(buf.data(), buf.data(), outLen, &outLen, key.data(), keyLen,
                                  &pos);
                ASSERT_EQ(outLen, ilen) << "in place";
                ASSERT_EQ(pos, end) << "in place";
                ASSERT_EQ(buf[len], 0) << "in place";
                ASSERT_TRUE(std::equal(expected.begin(), expected.end(), buf.begin()))
                    << "in place";
            }
        }
    }
}

// The exported functions reach each kernel when the others are masked off,
// and give the same bytes under each.
TEST(Dispatch, ExportedTransformUnderEveryFeatureSet) {
    std::mt19937 rng(7);
    const Bytes key = randomBytes(rng, 12);
    const Bytes plain = randomBytes(rng, 70000);
    Bytes reference(plain.size());
    streamEncode_scalar(reference.data(), plain.data(), plain.size(), key.data(), 12, 0);
    for (uint32_t mask : featureLadder()) {
        ForcedFeatures forced(mask);
        EXPECT_EQ(cpuFeatures() & ~mask, 0U);
        for (size_t len : {size_t{0}, size_t{1}, kStreamVectorMinLen - 1, kStreamVectorMinLen,
                           size_t{4096}, plain.size()}) {
            Bytes cipher(len + 1, 0xEE);
            auto ilen = static_cast<int32_t>(len);
            QX_encodeSendData(cipher.data(), plain.data(), ilen, &ilen, key.data(), 12);
            ASSERT_TRUE(std::equal(cipher.begin(), cipher.begin() + ilen, reference.begin()))
                << "mask " << mask << " len " << len;
            int32_t pos = 0;
            QX_decodeRecvData(cipher.data(), cipher.data(), ilen, &ilen, key.data(), 12, &pos);
            EXPECT_TRUE(std::equal(cipher.begin(), cipher.begin() + ilen, plain.begin()))
                << "mask " << mask << " len " << len;
            EXPECT_EQ(pos, static_cast<int32_t>(len % 12));
        }
    }
}

// The kernel family each dispatch point should choose for a feature word,
// as the test states it: the widest this build has of what the CPU offers.
// The check value has no SSE2 kernel.
uint32_t expectedStreamFamily(uint32_t features) {
#if RUVEDAZ_KERNELS_X86
    if ((features & kCpuAvx2) != 0) return kFamilyAvx2;
    if ((features & kCpuSse2) != 0) return kFamilySse2;
#endif
#if RUVEDAZ_KERNELS_NEON
    if ((features & kCpuNeon) != 0) return kFamilyNeon;
#endif
    static_cast<void>(features);
    return kFamilyScalar;
}
uint32_t expectedChkFamily(uint32_t features) {
    const uint32_t stream = expectedStreamFamily(features);
    return stream == kFamilySse2 ? uint32_t{kFamilyScalar} : stream;
}

uint32_t familyNamed(const std::string &name) {
    const std::pair<const char *, uint32_t> families[] = {{"scalar", kFamilyScalar},
                                                          {"sse2", kFamilySse2},
                                                          {"avx2", kFamilyAvx2},
                                                          {"neon", kFamilyNeon}};
    for (const auto &[n, family] : families)
        if (name == n) return family;
    ADD_FAILURE() << "no kernel family named '" << name << "'";
    return 0;
}

// Each exported function, called on input long enough for the vector
// kernels, chose the kernel of the CPU: the feature word this machine's
// detection gives, and each narrower one forced. On an AVX2 machine every
// kernel gives the same bytes, and an emulated CPU without AVX2 may still
// run AVX2 code, so only the recorded choice shows a wrong one. Under an
// emulated CPU, RUVEDAZ_EXPECT_KERNEL names the stream kernel family its
// model must get (tests/CMakeLists.txt).
TEST(Dispatch, ExportedFunctionsChooseTheKernelOfTheCpu) {
    std::mt19937 rng(19);
    const Bytes key12 = randomBytes(rng, 12);
    const Bytes key100 = randomBytes(rng, 100);
    const Bytes data = randomBytes(rng, 5000);
    std::string member = "{\"name\":\"";
    member.append(300, 'x');
    member += "\",\"chk\":";
    const Bytes text(member.begin(), member.end());
    const auto textLen = static_cast<int32_t>(text.size());

    struct Call {
        const char *name;
        bool stream, chk;
        std::function<void()> run;
    };
    Bytes out(data.size() + 1);
    int32_t outLen = 0;
    int32_t pos = 0;
    Bytes completed(text.size() + RUVEDAZ_CHK_ROOM);
    Bytes blob(RUVEDAZ_BK_HEADER_LEN + completed.size());
    const auto encode = [&](size_t len, const Bytes &key) {
        QX_encodeSendData(out.data(), data.data(), static_cast<int32_t>(len), &outLen, key.data(),
                          static_cast<int32_t>(key.size()));
    };
    const auto decode = [&](size_t len, const Bytes &key) {
        pos = 5;
        QX_decodeRecvData(out.data(), data.data(), static_cast<int32_t>(len), &outLen, key.data(),
                          static_cast<int32_t>(key.size()), &pos);
    };
    const Call calls[] = {
        {"encode, 16 bytes, 12-byte key", true, false, [&] { encode(16, key12); }},
        {"encode, 5000 bytes, 12-byte key", true, false, [&] { encode(5000, key12); }},
        {"encode, 5000 bytes, 100-byte key", true, false, [&] { encode(5000, key100); }},
        {"decode, 16 bytes, 12-byte key", true, false, [&] { decode(16, key12); }},
        {"decode, 5000 bytes, 12-byte key", true, false, [&] { decode(5000, key12); }},
        {"decode, 5000 bytes, 100-byte key", true, false, [&] { decode(5000, key100); }},
        {"check value", false, true, [&] { QX_checkChkValue(text.data(), textLen, 0); }},
        {"Bk encode", true, true,
         [&] {
             std::copy(text.begin(), text.end(), completed.begin());
             outLen = QX_encodeBkData(completed.data(), textLen, key12.data(), 12, blob.data());
         }},
        {"Bk decode", true, false, [&] { QX_decodeBkData(blob.data(), completed.data(), outLen); }},
    };

    const auto expectChoices = [&](uint32_t features, const std::string &what) {
        for (const Call &call : calls) {
            takeKernelsChosen();
            call.run();
            const uint32_t expected = (call.stream ? expectedStreamFamily(features) : 0U) |
                                      (call.chk ? expectedChkFamily(features) : 0U);
            EXPECT_EQ(takeKernelsChosen(), expected) << what << ": " << call.name;
        }
    };
    if (const char *named = std::getenv("RUVEDAZ_EXPECT_KERNEL"); named != nullptr) {
        EXPECT_EQ(expectedStreamFamily(cpuFeatures()), familyNamed(named))
            << "the features detected on this CPU: " << cpuFeatures();
    }
    expectChoices(cpuFeatures(), "detected");
    for (uint32_t mask : featureLadder()) {
        ForcedFeatures forced(mask);
        expectChoices(mask, "mask " + std::to_string(mask));
    }
}

struct ChkKernel {
    const char *name;
    uint32_t needs;
    ChkKernels kernels;
    // The value from the end with this family's kernels inlined, if it has one.
    int32_t (*fromTheEnd)(const uint8_t *text, size_t len);
};

void PrintTo(const ChkKernel &kernel, std::ostream *os) { *os << kernel.name; }

const ChkKernel kChkKernels[] = {
    {"scalar", 0, {chkValue_scalar, chkSkipped_scalar, chkPieceMap_scalar}, nullptr},
#if RUVEDAZ_KERNELS_X86
    {"avx2", kCpuAvx2, {chkValue_avx2, chkSkipped_avx2, chkPieceMap_avx2}, chkValueFromTheEnd_avx2},
#endif
#if RUVEDAZ_KERNELS_NEON
    {"neon", kCpuNeon, {chkValue_neon, chkSkipped_neon, chkPieceMap_neon}, chkValueFromTheEnd_neon},
#endif
};

bool isSkipped(uint8_t b) { return b == '"' || b == '\''; }

// Member-like text: many quotes and apostrophes, high bytes (every value
// from 0x80 up counts negative), 0 bytes, in random runs.
Bytes quoteHeavyText(std::mt19937 &rng, size_t len) {
    std::uniform_int_distribution<int> pick(0, 99);
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes out(len);
    for (auto &b : out) {
        const int r = pick(rng);
        b = r < 20   ? uint8_t{'"'}
            : r < 30 ? uint8_t{'\''}
            : r < 33 ? uint8_t{0}
                     : static_cast<uint8_t>(byte(rng));
    }
    return out;
}

// Quotes and odd bytes, and now and then an even one: the product of the
// multipliers from the end reaches 0 modulo 2^32 at varied points, or never.
Bytes mostlyOddText(std::mt19937 &rng, size_t len, int evenPerMille) {
    std::uniform_int_distribution<int> pick(0, 999);
    std::uniform_int_distribution<int> byte(0, 127);
    Bytes out(len);
    for (auto &b : out) {
        const int r = pick(rng);
        b = r < 150                  ? uint8_t{'"'}
            : r < 150 + evenPerMille ? static_cast<uint8_t>(2 * byte(rng))
                                     : static_cast<uint8_t>(2 * byte(rng) + 1);
    }
    return out;
}

class ChkKernelsTest : public ::testing::TestWithParam<ChkKernel> {
protected:
    void SetUp() override {
        if (!runnable(GetParam().needs)) GTEST_SKIP() << "this CPU lacks " << GetParam().name;
    }

    // Each kernel of the family, and the value taken from the end with all
    // of them, on text[start .. end): in an exact heap allocation that
    // AddressSanitizer guards, and in a copy at a misaligned address.
    static void expectSameAsReference(const Bytes &text, size_t start, size_t end, size_t offset) {
        const ChkKernels &k = GetParam().kernels;
        const Bytes span(text.begin() + static_cast<ptrdiff_t>(start),
                         text.begin() + static_cast<ptrdiff_t>(end));
        const auto len = static_cast<int32_t>(span.size());
        const int32_t expected = chkValue_scalar(span.data(), 0, len);
        Bytes counted;
        std::copy_if(span.begin(), span.end(), std::back_inserter(counted),
                     [](uint8_t b) { return !isSkipped(b); });
        Guarded misaligned(offset + span.size());
        // memcpy by size: GCC 12 for s390x sees a negative length in the
        // iterator copy and fails the optimised build.
        if (!span.empty()) std::memcpy(misaligned.data() + offset, span.data(), span.size());
        const std::string where = std::string(GetParam().name) + " len " +
                                  std::to_string(text.size()) + " span " + std::to_string(start) +
                                  ".." + std::to_string(end);
        for (const uint8_t *t :
             {span.data(), static_cast<const uint8_t *>(misaligned.data()) + offset}) {
            ASSERT_EQ(k.value(t, 0, len), expected) << where;
            ASSERT_EQ(k.skipped(t, span.size()), span.size() - counted.size()) << where;
            if (len >= kChkFastMinLen) {
                ASSERT_EQ(chkValueFromTheEnd(k, t, span.size()), expected) << where;
                if (GetParam().fromTheEnd != nullptr) {
                    ASSERT_EQ(GetParam().fromTheEnd(t, span.size()), expected) << where;
                }
            }
        }
    }

    std::mt19937 rng_{0xBADC0DE};
};

TEST_P(ChkKernelsTest, EveryLengthUpToSeveralVectors) {
    for (size_t len = 0; len <= 400; ++len) {
        const Bytes text = quoteHeavyText(rng_, len);
        expectSameAsReference(text, 0, len, len % 37);
    }
}

TEST_P(ChkKernelsTest, RandomLengthsAndStarts) {
    std::uniform_int_distribution<size_t> length(0, 5000);
    for (int round = 0; round < 200; ++round) {
        const size_t len = length(rng_);
        const Bytes text = quoteHeavyText(rng_, len);
        const size_t start = std::uniform_int_distribution<size_t>(0, len)(rng_);
        expectSameAsReference(text, start, len, static_cast<size_t>(round) % 64);
    }
}

// Long texts cross many rounds of compaction; the shaped ones put long runs
// of skipped bytes and of counted bytes across the round boundaries.
TEST_P(ChkKernelsTest, LongAndShapedTexts) {
    std::vector<Bytes> texts{quoteHeavyText(rng_, 100000), randomBytes(rng_, 70001),
                             Bytes(5000, '"'), Bytes(4099, 0xFF),
                             // every byte skipped across the 8-bit counters' rounds
                             Bytes(2 * 254 * 32 + 45, '\'')};
    Bytes runs;
    for (size_t run : {size_t{1023}, size_t{1}, size_t{2049}, size_t{31}, size_t{3000}}) {
        runs.insert(runs.end(), run, '\'');
        const Bytes counted = randomBytes(rng_, run);
        runs.insert(runs.end(), counted.begin(), counted.end());
    }
    texts.push_back(runs);
    for (const Bytes &text : texts)
        for (size_t start : {size_t{0}, size_t{1}, size_t{3}, size_t{31}})
            expectSameAsReference(text, start, text.size(), 5);
}

// Texts with no skipped byte fill the kernels' buffer of counted bytes
// exactly; the lengths around it end with every size of remainder.
TEST_P(ChkKernelsTest, LengthsAroundAFullBuffer) {
    const Bytes plain = randomBytes(rng_, 2200);
    Bytes counted;
    for (uint8_t b : plain) counted.push_back(isSkipped(b) ? uint8_t{'a'} : b);
    for (size_t len = 990; len <= 1100; ++len) expectSameAsReference(counted, 0, len, 0);
    for (size_t len = 2030; len <= 2200; ++len) expectSameAsReference(counted, 0, len, 3);
}

// The quote count adds up its 8-bit counters after each round: lengths
// around every multiple of each family's round, where a round one vector too
// long overflows the counters of all-quote text, and lengths around the
// pieces the value from the end composes. Texts of quotes only, of counted
// bytes only, and of 'b' only, whose multipliers gain one factor of 2 each,
// so that the sum from the end runs through several pieces.
TEST_P(ChkKernelsTest, LengthsAroundRoundsAndPieces) {
    const size_t longest = 3 * std::max(kChkRoundAvx2, kChkRoundNeon) + 64;
    const Bytes counted = [&] {
        Bytes text = randomBytes(rng_, longest);
        for (uint8_t &b : text) b = isSkipped(b) ? uint8_t{'a'} : b;
        return text;
    }();
    const Bytes quotes(longest, '"');
    for (size_t round : {kChkRoundAvx2, kChkRoundNeon})
        for (size_t m = 1; m <= 3; ++m)
            for (int d : {-33, -32, -31, -1, 0, 1, 31, 32, 33}) {
                const auto len = static_cast<size_t>(static_cast<ptrdiff_t>(m * round) + d);
                for (const Bytes *text : {&quotes, &counted})
                    expectSameAsReference(*text, 0, len, len % 3);
            }
    std::vector<size_t> pieceLengths;
    for (size_t m = 0; m <= 4; ++m) pieceLengths.push_back(kChkFirstPieceLen + m * kChkPieceLen);
    pieceLengths.push_back(static_cast<size_t>(kChkFastMinLen));
    const Bytes oneFactor(longest, 'b');
    for (size_t piece : pieceLengths)
        for (size_t len : {piece - 1, piece, piece + 1})
            for (const Bytes *text : {&quotes, &counted, &oneFactor})
                expectSameAsReference(*text, 0, len, len % 3);
}

// The sum from the end stops where the multipliers after a group make 0
// modulo 2^32; with few even bytes that is in any of the pieces of the last
// 256 bytes, before them, or nowhere, in every phase.
TEST_P(ChkKernelsTest, ValueFromTheEndStopsAnywhereOrNever) {
    for (int evenPerMille : {0, 5, 20, 60}) {
        for (size_t len : std::initializer_list<size_t>{64, 65, 127, 128, 129, 192, 255, 256, 257,
                                                        258, 259, 300, 1000, 4097, 20000}) {
            for (size_t round = 0; round < 4; ++round) {
                const Bytes text = mostlyOddText(rng_, len, evenPerMille);
                expectSameAsReference(text, 0, len, round);
            }
        }
    }
}

// The map of every length of piece in every phase: what it makes of the
// value of a text before it, whose counted bytes put the piece's first one in
// that phase. The piece lies at the start of an exact heap allocation of its
// length, or of the reach when it is shorter.
TEST_P(ChkKernelsTest, MapOfAPieceInEveryPhase) {
    const ChkKernels &k = GetParam().kernels;
    for (size_t len = 1; len <= kChkPieceLen; ++len) {
        for (unsigned endPhase = 0; endPhase < 4; ++endPhase) {
            for (int round = 0; round < 3; ++round) {
                const Bytes piece = round == 2   ? Bytes(len, '\'')
                                    : round == 1 ? mostlyOddText(rng_, len, 100)
                                                 : quoteHeavyText(rng_, len);
                Bytes buf(std::max(len, kChkPieceReach), '"');
                std::copy(piece.begin(), piece.end(), buf.begin());
                const size_t counted = static_cast<size_t>(std::count_if(
                    piece.begin(), piece.end(), [](uint8_t b) { return !isSkipped(b); }));
                const std::string where = std::string(GetParam().name) + " len " +
                                          std::to_string(len) + " phase " +
                                          std::to_string(endPhase);
                const ChkMap map = k.pieceMap(buf.data(), len, endPhase);
                ASSERT_EQ(map.counted, counted) << where;
                // A prefix of counted bytes whose number leaves the piece in phase.
                Bytes text =
                    randomBytes(rng_, 4 * static_cast<size_t>(round) + ((endPhase - counted) & 3U));
                for (uint8_t &b : text) b = isSkipped(b) ? uint8_t{'!'} : b;
                const auto before = static_cast<uint32_t>(
                    chkValue_scalar(text.data(), 0, static_cast<int32_t>(text.size())));
                text.insert(text.end(), piece.begin(), piece.end());
                const auto whole = static_cast<uint32_t>(
                    chkValue_scalar(text.data(), 0, static_cast<int32_t>(text.size())));
                ASSERT_EQ(map.m * before + map.a, whole) << where;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, ChkKernelsTest, ::testing::ValuesIn(kChkKernels),
                         [](const auto &param) { return std::string(param.param.name); });

TEST(Dispatch, ExportedCheckUnderEveryFeatureSet) {
    std::mt19937 rng(11);
    Bytes text{'{'};
    while (text.size() < 20000) {
        const Bytes member = quoteHeavyText(rng, 40);
        text.insert(text.end(), member.begin(), member.end());
        text.push_back(',');
    }
    const Bytes check = toBytes("\"chk\":");
    const auto keyStart = static_cast<int32_t>(text.size());
    text.insert(text.end(), check.begin(), check.end());
    text.push_back(0);
    for (int32_t span : {0, 1, kChkFastMinLen - 1, kChkFastMinLen, 4096, keyStart}) {
        const int32_t expected = chkValue_scalar(text.data(), 0, span);
        for (uint32_t mask : featureLadder()) {
            ForcedFeatures forced(mask);
            EXPECT_EQ(calcChkValue(text.data(), 0, span), expected) << "mask " << mask;
        }
    }
    const int32_t expected = chkValue_scalar(text.data(), 0, keyStart);
    for (uint32_t mask : featureLadder()) {
        ForcedFeatures forced(mask);
        EXPECT_EQ(QX_checkChkValue(text.data(), static_cast<int32_t>(text.size()) - 1, expected), 0)
            << "mask " << mask;
        EXPECT_EQ(
            QX_checkChkValue(text.data(), static_cast<int32_t>(text.size()) - 1, expected + 1), -1)
            << "mask " << mask;
    }
}

// Each header key reader against the scalar one for every key length, from a
// header in an exact heap allocation of its 17 bytes; and the dispatch point
// under each forced feature set.
TEST(BkHeader, KeyReadersAgreeWithTheScalarOne) {
    struct Reader {
        const char *name;
        uint32_t needs;
        HeaderKeyFn read;
    };
    const Reader readers[] = {
#if RUVEDAZ_KERNELS_X86
        {"sse2", kCpuSse2, readHeaderKey_sse2},
#endif
#if RUVEDAZ_KERNELS_NEON
        {"neon", kCpuNeon, readHeaderKey_neon},
#endif
        {"dispatch", 0, readHeaderKey},
    };
    std::mt19937 rng(17);
    for (int32_t n = 2; n <= 16; n += 2) {
        const Bytes header = randomBytes(rng, RUVEDAZ_BK_HEADER_LEN);
        uint8_t expected[16] = {};
        readHeaderKey_scalar(header.data(), n, expected);
        for (const Reader &r : readers) {
            if (!runnable(r.needs)) continue;
            uint8_t key[16] = {};
            r.read(header.data(), n, key);
            EXPECT_TRUE(std::equal(key, key + n, expected)) << r.name << " n " << n;
        }
        for (uint32_t mask : featureLadder()) {
            ForcedFeatures forced(mask);
            uint8_t key[16] = {};
            readHeaderKey(header.data(), n, key);
            EXPECT_TRUE(std::equal(key, key + n, expected)) << "mask " << mask << " n " << n;
        }
    }
}

TEST(Dispatch, HeaderKeyReaderForEachFeatureWord) {
    EXPECT_EQ(selectHeaderKeyReader(0), readHeaderKey_scalar);
#if RUVEDAZ_KERNELS_X86
    EXPECT_EQ(selectHeaderKeyReader(kCpuSse2), readHeaderKey_sse2);
    EXPECT_EQ(selectHeaderKeyReader(kCpuSse2 | kCpuAvx2), readHeaderKey_sse2);
    EXPECT_EQ(selectHeaderKeyReader(kCpuNeon), readHeaderKey_scalar);
#else
    EXPECT_EQ(selectHeaderKeyReader(kCpuSse2 | kCpuAvx2), readHeaderKey_scalar);
#endif
#if RUVEDAZ_KERNELS_NEON
    EXPECT_EQ(selectHeaderKeyReader(kCpuNeon), readHeaderKey_neon);
#elif !RUVEDAZ_KERNELS_X86
    EXPECT_EQ(selectHeaderKeyReader(kCpuNeon), readHeaderKey_scalar);
#endif
}

} // namespace
} // namespace ruvedaz::test
