// Every fast kernel against the scalar reference, and the dispatch points
// under each forced feature set.
#include <algorithm>
#include <string>

#include "frame/cpu_features.h"
#include "ruvedaz.h"
#include "stream/transform.h"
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
#if RUVEDAZ_X86
    {"sse2", kCpuSse2, streamEncode_sse2, streamDecode_sse2},
    {"avx2", kCpuAvx2, streamEncode_avx2, streamDecode_avx2},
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
// that divide the width, do not, and exceed one step.
TEST_P(StreamKernels, EveryLengthAroundTheVectorSteps) {
    for (size_t n : {size_t{1}, size_t{2}, size_t{3}, size_t{12}, size_t{33}, size_t{130}}) {
        const Bytes key = randomBytes(rng_, n);
        for (size_t len = 0; len <= 600; ++len) {
            const Bytes in = randomBytes(rng_, len);
            const auto k = static_cast<uint32_t>(len % n);
            for (bool encode : {true, false})
                expectSameAsScalar(GetParam(), encode, key, k, in, len % 33, len % 31);
        }
    }
}

// Keys around the switch from an expanded pattern to reading the key in
// place, and long keys, with start positions near the wrap at the end of the
// key, where the in-place reads switch to the window.
TEST_P(StreamKernels, LongKeysStartPositionsNearTheWrap) {
    for (size_t n :
         {size_t{511}, size_t{512}, size_t{513}, size_t{1000}, size_t{4099}, size_t{100000}}) {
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

INSTANTIATE_TEST_SUITE_P(Variants, StreamKernels, ::testing::ValuesIn(kStreamKernels),
                         [](const auto &param) { return std::string(param.param.name); });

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

} // namespace
} // namespace ruvedaz::test
