// SPDX-License-Identifier: MIT
#include "frame/cpu_features.h"

#include <atomic>

#if RUVEDAZ_X86
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#endif

namespace ruvedaz::detail {

namespace {

// Constant-initialised: no guard variable, no static constructor.
constexpr uint32_t kDetected = 1U << 31;
std::atomic<uint32_t> g_detected{0};
std::atomic<uint32_t> g_mask{~0U};

#if RUVEDAZ_X86
struct CpuidRegs {
    uint32_t eax, ebx, ecx, edx;
};

CpuidRegs cpuid(uint32_t leaf, uint32_t sub) {
    CpuidRegs r{};
#if defined(_MSC_VER) && !defined(__clang__)
    int regs[4];
    __cpuidex(regs, static_cast<int>(leaf), static_cast<int>(sub));
    r = {static_cast<uint32_t>(regs[0]), static_cast<uint32_t>(regs[1]),
         static_cast<uint32_t>(regs[2]), static_cast<uint32_t>(regs[3])};
#else
    __cpuid_count(leaf, sub, r.eax, r.ebx, r.ecx, r.edx);
#endif
    return r;
}

uint64_t readXcr0() {
#if defined(_MSC_VER) && !defined(__clang__)
    return _xgetbv(0);
#else
    uint32_t lo = 0;
    uint32_t hi = 0;
    // xgetbv by its encoding: no -mxsave needed for the intrinsic.
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<uint64_t>(hi) << 32) | lo;
#endif
}

uint32_t detect() {
    const uint32_t maxLeaf = cpuid(0, 0).eax;
    if (maxLeaf < 1) return 0;
    const CpuidRegs leaf1 = cpuid(1, 0);
    const uint32_t ecx1 = leaf1.ecx;
    uint32_t features = 0;
    if ((leaf1.edx & (1U << 26)) != 0) features |= kCpuSse2;

    // AVX2 needs the instruction set and an OS that saves the ymm registers.
    const bool ssse3 = (ecx1 & (1U << 9)) != 0;
    const bool popcnt = (ecx1 & (1U << 23)) != 0;
    const bool osxsave = (ecx1 & (1U << 27)) != 0;
    const bool avx = (ecx1 & (1U << 28)) != 0;
    if (maxLeaf >= 7 && ssse3 && popcnt && osxsave && avx && (readXcr0() & 0x6U) == 0x6U) {
        if ((cpuid(7, 0).ebx & (1U << 5)) != 0 && (features & kCpuSse2) != 0) features |= kCpuAvx2;
    }
    return features;
}
#else
uint32_t detect() { return 0; }
#endif

} // namespace

uint32_t cpuFeatures() {
    uint32_t word = g_detected.load(std::memory_order_relaxed);
    if ((word & kDetected) == 0) {
        word = detect() | kDetected;
        g_detected.store(word, std::memory_order_relaxed);
    }
    return word & g_mask.load(std::memory_order_relaxed) & ~kDetected;
}

void setCpuFeatureMask(uint32_t mask) { g_mask.store(mask, std::memory_order_relaxed); }

} // namespace ruvedaz::detail
