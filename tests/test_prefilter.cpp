// SPDX-License-Identifier: MIT
// The scanner's prefilter kernels against their scalar reference, on every
// length and alignment, and the choice among them.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "frame/cpu_features.h"
#include "ruvedaz.h"
#include "scan/key_tables.h"
#include "scan/prefilter.h"
#include "scan/prefilter_kernels.h"
#include "scan/text.h"
#include "test_support.h"

namespace ruvedaz::test {
namespace {

using scan::detail::KeySet;
using scan::detail::PrefilterKernels;

struct Kernel {
    const char *label;
    PrefilterKernels k;
    uint32_t needs; // cpuFeatures() bits it may only run with
};

const Kernel kKernels[] = {
#if RUVEDAZ_KERNELS_X86
    {"sse2", {scan::detail::seedMask_sse2, scan::detail::otherMasks_sse2, "sse2"}, kCpuSse2},
    {"avx2", {scan::detail::seedMask_avx2, scan::detail::otherMasks_avx2, "avx2"}, kCpuAvx2},
#endif
#if RUVEDAZ_KERNELS_NEON
    {"neon", {scan::detail::seedMask_neon, scan::detail::otherMasks_neon, "neon"}, kCpuNeon},
#endif
    // The scanner's own choice on this CPU.
    {"dispatch", scan::detail::prefilterKernels(), 0},
};

void PrintTo(const Kernel &kernel, std::ostream *os) { *os << kernel.label; }

std::string kernelName(const ::testing::TestParamInfo<Kernel> &param) { return param.param.label; }

constexpr uint64_t kGuardWord = 0x5A5A5A5A5A5A5A5AULL;

// The masks of count offsets at p, into words with a guard word after them.
struct Masks {
    std::vector<uint64_t> seeds, blobs, braces;
    explicit Masks(size_t count)
        : seeds((count + 63) / 64 + 1, kGuardWord), blobs(seeds), braces(seeds) {}
};

Masks run(const PrefilterKernels &k, const uint8_t *p, size_t count, const KeySet &set) {
    Masks m(count);
    k.seeds(p, count, m.seeds.data());
    k.others(p, count, set.starts, m.blobs.data(), m.braces.data());
    return m;
}

class PrefilterKernelsTest : public ::testing::TestWithParam<Kernel> {
protected:
    void SetUp() override {
        if ((cpuFeatures() & GetParam().needs) != GetParam().needs)
            GTEST_SKIP() << "this CPU lacks " << GetParam().k.name;
    }
    std::mt19937 rng_{0x5EED};

    // n keys of lengths 1 to 80 (those past 64 have no decoding tables,
    // so that any second byte may follow their brace), as a scanner
    // indexes them; at least 9 share the 8 classes.
    std::vector<scan::detail::ActiveKey> keys_;
    KeySet keySet(size_t n) {
        keys_.clear();
        for (size_t i = 0; i < n; ++i) {
            const Bytes key = randomBytes(rng_, 1 + rng_() % 80);
            keys_.push_back(
                {scan::detail::makeTables(key), scan::KeySource::user, 0, 0, UINT64_MAX});
        }
        return scan::detail::indexKeys(keys_);
    }

    // A blob header of valid key length at p whose first body byte decodes
    // to '{', or one byte off it.
    void plantBlob(uint8_t *p) {
        for (size_t j = 0; j <= RUVEDAZ_FORMAT_BK_HEADER_LEN; ++j)
            p[j] = static_cast<uint8_t>(rng_());
        const auto n = static_cast<int32_t>(2 + 2 * (rng_() % 8));
        p[RUVEDAZ_FORMAT_BK_LENGTH_BYTE] =
            static_cast<uint8_t>(p[RUVEDAZ_FORMAT_BK_MIX_BYTE] ^ static_cast<uint8_t>(n));
        const scan::detail::BkBrace &b = scan::detail::bkBrace();
        p[RUVEDAZ_FORMAT_BK_HEADER_LEN] = static_cast<uint8_t>(
            (n == 2 ? b.two[p[0]] : b.wide[p[0] << 8 | p[1]]) + (rng_() % 4 == 0 ? 1 : 0));
    }

    // Bytes that meet each test often: the time length, small XORs, seeds
    // and blob headers, the keys' braces and what may follow them, and the odd
    // random byte.
    Bytes dense(size_t n) {
        Bytes out(n);
        for (size_t i = 0; i < n; ++i) {
            uint8_t &b = out[i];
            const unsigned r = rng_() % 16;
            if (r < 2) {
                b = RUVEDAZ_FORMAT_SEED_TIME_LEN;
            } else if (r < 6) {
                b = static_cast<uint8_t>(rng_() % 20);
            } else if (r == 6 && i + RUVEDAZ_FORMAT_BK_HEADER_LEN < n) {
                plantBlob(&out[i]);
                i += rng_() % (RUVEDAZ_FORMAT_BK_HEADER_LEN + 1);
            } else if (r == 7 && i + RUVEDAZ_SEED_LEN < n) {
                // Week day, month and hour at most or just past what a
                // seed holds.
                b = static_cast<uint8_t>(rng_());
                out[i + RUVEDAZ_FORMAT_SEED_TIME_LEN_BYTE] = RUVEDAZ_FORMAT_SEED_TIME_LEN;
                out[i + RUVEDAZ_FORMAT_SEED_WEEK_DAY] = static_cast<uint8_t>(rng_() % 8);
                out[i + RUVEDAZ_FORMAT_SEED_MONTH] = static_cast<uint8_t>(rng_() % 13);
                out[i + RUVEDAZ_FORMAT_SEED_HOUR] = static_cast<uint8_t>(rng_() % 25);
                i += 1 + rng_() % RUVEDAZ_SEED_LEN;
            } else if (r < 10 && !keys_.empty() && i + 1 < n) {
                const scan::detail::KeyTables &t = *keys_[rng_() % keys_.size()].t;
                b = t.brace;
                if (rng_() % 2 == 0 || t.dec.empty()) continue;
                for (unsigned y = rng_() % 256;; y = (y + 1) % 256)
                    if (scan::mayFollowBrace(t.dec[(1 % t.n) * 256 + y])) {
                        out[++i] = static_cast<uint8_t>(y);
                        break;
                    }
            } else {
                b = static_cast<uint8_t>(rng_() % 256);
            }
        }
        return out;
    }

    // Every count up to `upTo` at every alignment of a 64-byte line, each in
    // a heap block of exactly the bytes the kernels may read.
    void expectSameAsScalar(size_t upTo, const KeySet &set) {
        const PrefilterKernels ref{scan::detail::seedMask_scalar, scan::detail::otherMasks_scalar,
                                   "scalar"};
        for (size_t count = 0; count <= upTo; ++count) {
            const size_t bytes = count + scan::detail::kOtherMaskReach;
            const Bytes content = dense(bytes + 64);
            for (size_t align = 0; align < 64; ++align) {
                SCOPED_TRACE(std::string(GetParam().label) + " count " + std::to_string(count) +
                             " alignment " + std::to_string(align) + " keys " +
                             std::to_string(keys_.size()));
                const std::vector<uint8_t> exact(content.begin() + static_cast<ptrdiff_t>(align),
                                                 content.begin() +
                                                     static_cast<ptrdiff_t>(align + bytes));
                const Masks want = run(ref, exact.data(), count, set);
                const Masks got = run(GetParam().k, exact.data(), count, set);
                ASSERT_EQ(got.seeds, want.seeds);
                ASSERT_EQ(got.blobs, want.blobs);
                ASSERT_EQ(got.braces, want.braces);
                ASSERT_EQ(got.seeds.back(), kGuardWord) << "a word past the masks was written";
            }
        }
    }
};

TEST_P(PrefilterKernelsTest, EveryLengthAndAlignment) {
    for (const size_t n : {size_t{0}, size_t{1}, size_t{4}, size_t{5}, size_t{19}}) {
        const KeySet set = keySet(n);
        expectSameAsScalar(200, set);
    }
}

// Long runs of random bytes meet every XOR of bytes 5 and 16, the signed
// rule of the format and the vectors' unsigned test alike.
TEST_P(PrefilterKernelsTest, LongRandomRuns) {
    const KeySet set = keySet(3);
    const PrefilterKernels ref{scan::detail::seedMask_scalar, scan::detail::otherMasks_scalar,
                               "scalar"};
    const size_t count = size_t{1} << 18;
    const Bytes content = randomBytes(rng_, count + scan::detail::kOtherMaskReach);
    const Masks want = run(ref, content.data(), count, set);
    const Masks got = run(GetParam().k, content.data(), count, set);
    EXPECT_EQ(got.seeds, want.seeds);
    EXPECT_EQ(got.blobs, want.blobs);
    EXPECT_EQ(got.braces, want.braces);
    // Random bytes do meet each test, so that the comparison says something.
    EXPECT_TRUE(
        std::any_of(want.blobs.begin(), want.blobs.end() - 1, [](uint64_t w) { return w; }));
    EXPECT_TRUE(
        std::any_of(want.braces.begin(), want.braces.end() - 1, [](uint64_t w) { return w; }));
}

INSTANTIATE_TEST_SUITE_P(Scan, PrefilterKernelsTest, ::testing::ValuesIn(kKernels), kernelName);

TEST(PrefilterChoice, WidestTheCpuHas) {
    struct Case {
        uint32_t features;
        const char *chosen;
    };
    const Case cases[] = {
        {0, "scalar"},
#if RUVEDAZ_KERNELS_X86
        {kCpuSse2, "sse2"},
        {kCpuSse2 | kCpuAvx2, "avx2"},
        {kCpuNeon, "scalar"},
#endif
#if RUVEDAZ_KERNELS_NEON
        {kCpuNeon, "neon"},
        {kCpuSse2 | kCpuAvx2, "scalar"},
#endif
    };
    for (const Case &c : cases)
        EXPECT_STREQ(scan::detail::selectPrefilterKernels(c.features).name, c.chosen)
            << "features " << c.features;
}

// On an emulated CPU, RUVEDAZ_EXPECT_KERNEL names the family the scanner
// must choose there (tests/CMakeLists.txt).
TEST(PrefilterChoice, TheEmulatedCpusFamily) {
    const char *named = std::getenv("RUVEDAZ_EXPECT_KERNEL");
    if (named == nullptr) GTEST_SKIP() << "not on an emulated CPU";
    EXPECT_STREQ(scan::detail::prefilterKernels().name, named);
}

} // namespace
} // namespace ruvedaz::test
