// SPDX-License-Identifier: MIT
// The window kernels against their scalar reference, on every length and
// alignment, on bytes dense with candidates, and the choice among them.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "frame/cpu_features.h"
#include "ruvedaz.h"
#include "scan/seed.h"
#include "scan/window_kernels.h"
#include "scan/window_keys.h"
#include "test_support.h"

namespace ruvedaz::test {
namespace {

using scan::detail::WindowHit;
using scan::detail::WindowHitsFn;
using scan::detail::WindowKeys;
using scan::detail::WindowTable;

struct Kernel {
    const char *label;
    WindowHitsFn fn;
    uint32_t needs; // cpuFeatures() bits it may only run with
};

const Kernel kKernels[] = {
#if RUVEDAZ_KERNELS_X86
    {"sse2", scan::detail::windowHits_sse2, kCpuSse2},
    {"avx2", scan::detail::windowHits_avx2, kCpuAvx2},
#endif
#if RUVEDAZ_KERNELS_NEON
    {"neon", scan::detail::windowHits_neon, kCpuNeon},
#endif
    // The scanner's own choice on this CPU.
    {"dispatch", scan::detail::windowKernels().hits, 0},
};

void PrintTo(const Kernel &kernel, std::ostream *os) { *os << kernel.label; }

std::string kernelName(const ::testing::TestParamInfo<Kernel> &param) { return param.param.label; }

// A day's window: 2.3 candidates a pair, some pairs a dozen.
const WindowKeys &dayKeys() {
    static const WindowKeys keys(scan::KeyWindow{scan::daysFromCivil(2026, 3, 1) * 86400,
                                                 scan::daysFromCivil(2026, 3, 2) * 86400 - 1});
    return keys;
}

using Hits = std::vector<std::pair<size_t, uint32_t>>;

// Every hit of offsets [0, count), the kernel called again after each
// stop, with room for cap hits a call.
Hits allHits(WindowHitsFn fn, const uint8_t *p, size_t count, size_t size, size_t maxLen,
             size_t cap) {
    const WindowTable &t = dayKeys().table();
    std::vector<WindowHit> out(cap + 1, WindowHit{0xDEADBEEF, 0xDEADBEEF});
    Hits all;
    for (size_t s = 0; s < count;) {
        size_t n = 0;
        const size_t done = fn(p + s, count - s, size - s, maxLen, t, out.data(), cap, &n);
        EXPECT_TRUE(done > 0) << "no progress at " << s;
        EXPECT_LE(n, cap);
        EXPECT_EQ(out[cap].offset, 0xDEADBEEF) << "a hit past cap was written";
        if (done == 0 || n > cap) break;
        for (size_t i = 0; i < n; ++i) all.emplace_back(s + out[i].offset, out[i].key);
        s += done;
    }
    return all;
}

// Member text under window keys, cut by a byte it cannot hold at any
// distance, or ending '1}' at any distance, or running on: what makes the
// kernels' verdict fall in each of their 16-byte steps.
class Dense {
public:
    explicit Dense(unsigned seed) : rng_(seed) {}

    Bytes make(size_t n) {
        Bytes out = randomBytes(rng_, n);
        const auto &keys = dayKeys().keys();
        for (size_t at = 0; at < n; at += 1 + rng_() % 24) {
            const auto &key = keys[rng_() % keys.size()].key;
            Bytes plain = {'{', kSecond[rng_() % std::size(kSecond)]};
            const size_t len = 1 + rng_() % 80;
            for (size_t i = 0; i < len; ++i)
                plain.push_back(static_cast<uint8_t>('a' + rng_() % 26));
            switch (rng_() % 4) {
            case 0: plain.back() = static_cast<uint8_t>(rng_() % 9); break; // a stop
            case 1:
                plain.push_back('7');
                plain.push_back('}');
                break;
            case 2: plain.push_back('}'); break; // after a letter: no end
            default: break;
            }
            Bytes enc(plain.size());
            int32_t m = 0;
            QX_encodeSendData(enc.data(), plain.data(), static_cast<int32_t>(plain.size()), &m,
                              key.data(), RUVEDAZ_KEY_LEN);
            std::copy_n(enc.begin(), std::min(enc.size(), n - at),
                        out.begin() + static_cast<ptrdiff_t>(at));
        }
        return out;
    }

private:
    static constexpr uint8_t kSecond[] = {' ', '\t', '\n', '\r', '"', '\'', '"', '"'};
    std::mt19937 rng_;
};

class WindowKernelsTest : public ::testing::TestWithParam<Kernel> {
protected:
    void SetUp() override {
        if ((cpuFeatures() & GetParam().needs) != GetParam().needs)
            GTEST_SKIP() << "this CPU lacks " << GetParam().label;
    }
};

TEST_P(WindowKernelsTest, EveryLengthAndAlignment) {
    Dense dense(0x5EED);
    for (size_t size = 2; size <= 160; ++size) {
        const Bytes content = dense.make(size + 64);
        for (size_t align = 0; align < 64; ++align) {
            // Exactly the bytes the kernel may read, so that a read past
            // them shows under the sanitizers.
            const Bytes exact(content.begin() + static_cast<ptrdiff_t>(align),
                              content.begin() + static_cast<ptrdiff_t>(align + size));
            for (const size_t maxLen : {size_t{1} << 20, size_t{66}, size_t{65}, size_t{9}}) {
                SCOPED_TRACE(std::string(GetParam().label) + " size " + std::to_string(size) +
                             " alignment " + std::to_string(align) + " maxLen " +
                             std::to_string(maxLen));
                const Hits want = allHits(scan::detail::windowHits_scalar, exact.data(), size - 2,
                                          size, maxLen, 4096);
                ASSERT_EQ(allHits(GetParam().fn, exact.data(), size - 2, size, maxLen, 4096), want);
            }
        }
    }
}

// Long runs, with the room for hits so small that the kernels stop often
// and go on where they stopped, inside their blocks of offsets too.
TEST_P(WindowKernelsTest, LongDenseRunsInPieces) {
    Dense dense(7);
    const Bytes bytes = dense.make(size_t{1} << 18);
    const size_t most = dayKeys().table().mostPerPair;
    const Hits want = allHits(scan::detail::windowHits_scalar, bytes.data(), bytes.size() - 2,
                              bytes.size(), size_t{1} << 20, 4096);
    EXPECT_GT(want.size(), 1000U);
    for (const size_t cap : {most, most + 1, 3 * most, size_t{4096}}) {
        SCOPED_TRACE(cap);
        EXPECT_EQ(allHits(GetParam().fn, bytes.data(), bytes.size() - 2, bytes.size(),
                          size_t{1} << 20, cap),
                  want);
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, WindowKernelsTest, ::testing::ValuesIn(kKernels), kernelName);

// The reference itself: a message under a window key is a hit at its
// offset wherever it ends, the last offset of the bytes too; what cannot
// verify is none.
TEST(WindowKernels, TheReferenceHitsWhatMayVerifyAndNothingThatCannot) {
    const auto &keys = dayKeys().keys();
    const uint32_t key = 1234;
    struct Case {
        const char *label;
        std::string text;
        size_t before; // bytes before it
        size_t after;  // bytes after it
        bool hit;
    } cases[] = {
        {"a check value's end", R"({"a":1})", 100, 100, true},
        {"white space first", "{ \t\"a\":12}", 100, 100, true},
        {"the end at byte 18, its digit at 17", "{\"aaaaaaaaaaaaaaa1}", 100, 100, true},
        {"the end at byte 63", "{\"" + std::string(60, 'a') + "1}", 100, 100, true},
        {"text past the quick bytes", "{\"" + std::string(70, 'a'), 0, 100, true},
        {"a stop at byte 40", "{\"" + std::string(38, 'a') + "\x01" + "1}", 100, 100, false},
        {"a '}' after no digit", "{\"aa}\x02", 100, 100, false},
        {"text to the end of the bytes", "{\"" + std::string(30, 'a'), 100, 0, false},
        {"at the last offset, its end in the bytes", R"({"a":1})", 100, 0, true},
        {"a letter after white space", "{ a\":1}", 100, 100, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Bytes bytes(c.before + c.text.size() + c.after, 0x01);
        Bytes enc(c.text.size());
        int32_t m = 0;
        QX_encodeSendData(enc.data(), reinterpret_cast<const uint8_t *>(c.text.data()),
                          static_cast<int32_t>(c.text.size()), &m, keys[key].key.data(),
                          RUVEDAZ_KEY_LEN);
        std::copy(enc.begin(), enc.end(), bytes.begin() + static_cast<ptrdiff_t>(c.before));
        for (const Kernel &k : kKernels) {
            if ((cpuFeatures() & k.needs) != k.needs) continue;
            const Hits got =
                allHits(k.fn, bytes.data(), bytes.size() - 2, bytes.size(), size_t{1} << 20, 4096);
            const bool hit = std::find(got.begin(), got.end(),
                                       std::pair<size_t, uint32_t>{c.before, key}) != got.end();
            EXPECT_EQ(hit, c.hit) << k.label;
        }
        const Hits ref = allHits(scan::detail::windowHits_scalar, bytes.data(), bytes.size() - 2,
                                 bytes.size(), size_t{1} << 20, 4096);
        EXPECT_EQ(std::find(ref.begin(), ref.end(), std::pair<size_t, uint32_t>{c.before, key}) !=
                      ref.end(),
                  c.hit);
    }
}

TEST(WindowKernels, TheWidestTheCpuHasIsChosen) {
    EXPECT_STREQ(scan::detail::selectWindowKernels(0).name, "scalar");
#if RUVEDAZ_KERNELS_X86
    EXPECT_STREQ(scan::detail::selectWindowKernels(kCpuSse2 | kCpuAvx2).name, "avx2");
    EXPECT_STREQ(scan::detail::selectWindowKernels(kCpuSse2).name, "sse2");
#endif
#if RUVEDAZ_KERNELS_NEON
    EXPECT_STREQ(scan::detail::selectWindowKernels(kCpuNeon).name, "neon");
#endif
}

} // namespace
} // namespace ruvedaz::test
