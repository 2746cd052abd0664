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

#if RUVEDAZ_TEST_SEAMS
// Constant-initialised: no guard variable, no static constructor.
std::atomic<uint32_t> g_detected{0};
std::atomic<uint32_t> g_mask{~0U};
#endif

// Leaf 1.
constexpr uint32_t kSse2 = 1U << 26; // edx
constexpr uint32_t kSsse3 = 1U << 9; // ecx
constexpr uint32_t kPopcnt = 1U << 23;
constexpr uint32_t kOsxsave = 1U << 27;
constexpr uint32_t kAvx = 1U << 28;
// Leaf 7, ebx.
constexpr uint32_t kAvx2Leaf7 = 1U << 5;
// XCR0: the OS saves the xmm (bit 1) and the upper ymm (bit 2) registers.
constexpr uint64_t kXcr0SseYmm = 0x6U;

#if RUVEDAZ_X86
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

uint32_t detect() { return featuresFromCpuid(readCpuidLeaves(&cpuid, &readXcr0)); }
#elif RUVEDAZ_AARCH64
// AdvSIMD is part of the AArch64 base architecture.
uint32_t detect() { return kCpuNeon; }
#elif defined(__wasm_simd128__)
// An engine without SIMD128 refuses the whole module, and the loader takes
// the one without it: once this code runs, the instructions are there.
uint32_t detect() { return kCpuWasmSimd; }
#else
uint32_t detect() { return 0; }
#endif

} // namespace

CpuidLeaves readCpuidLeaves(CpuidFn cpuid, Xcr0Fn xcr0) {
    CpuidLeaves leaves{};
    leaves.maxLeaf = cpuid(0, 0).eax;
    if (leaves.maxLeaf >= 1) {
        const CpuidRegs leaf1 = cpuid(1, 0);
        leaves.ecx1 = leaf1.ecx;
        leaves.edx1 = leaf1.edx;
    }
    if (leaves.maxLeaf >= 7) leaves.ebx7 = cpuid(7, 0).ebx;
    if ((leaves.ecx1 & kOsxsave) != 0) leaves.xcr0 = xcr0();
    return leaves;
}

uint32_t featuresFromCpuid(const CpuidLeaves &leaves) {
    if (leaves.maxLeaf < 1) return 0;
    uint32_t features = 0;
    if ((leaves.edx1 & kSse2) != 0) features |= kCpuSse2;
    // AVX2 needs the instruction set and an OS that saves the ymm registers;
    // its kernels also use SSSE3 and POPCNT, and SSE2 is assumed below it.
    const uint32_t avxNeeds = kSsse3 | kPopcnt | kOsxsave | kAvx;
    const bool osYmm = (leaves.xcr0 & kXcr0SseYmm) == kXcr0SseYmm;
    if ((features & kCpuSse2) != 0 && (leaves.ecx1 & avxNeeds) == avxNeeds && osYmm &&
        leaves.maxLeaf >= 7 && (leaves.ebx7 & kAvx2Leaf7) != 0)
        features |= kCpuAvx2;
    return features;
}

std::atomic<uint32_t> g_cpuFeatureWord{0};

#if RUVEDAZ_TEST_SEAMS
uint32_t detectCpuFeatureWord() {
    uint32_t detected = g_detected.load(std::memory_order_relaxed);
    if (detected == 0) {
        detected = detect() | kCpuDetected;
        g_detected.store(detected, std::memory_order_relaxed);
    }
    const uint32_t word = detected & (g_mask.load(std::memory_order_relaxed) | kCpuDetected);
    g_cpuFeatureWord.store(word, std::memory_order_relaxed);
    return word;
}

void setCpuFeatureMask(uint32_t mask) {
    g_mask.store(mask, std::memory_order_relaxed);
    detectCpuFeatureWord();
}

thread_local uint32_t t_kernelsChosen = 0;

uint32_t takeKernelsChosen() {
    const uint32_t chosen = t_kernelsChosen;
    t_kernelsChosen = 0;
    return chosen;
}
#else
uint32_t detectCpuFeatureWord() {
    const uint32_t word = detect() | kCpuDetected;
    g_cpuFeatureWord.store(word, std::memory_order_relaxed);
    return word;
}
#endif

} // namespace ruvedaz::detail
