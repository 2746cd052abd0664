// SPDX-License-Identifier: MIT
// CPU features the fast kernels need, detected once.
#ifndef RUVEDAZ_FRAME_CPU_FEATURES_H
#define RUVEDAZ_FRAME_CPU_FEATURES_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "frame/cpu_family.h"
#include "frame/test_seams.h"

#if defined(__GNUC__) || defined(__clang__)
// Per-function instruction sets, so that no file needs its own flags and the
// baseline build stays runnable on every CPU of its target.
#define RUVEDAZ_TARGET(isa) __attribute__((target(isa)))
#else
#define RUVEDAZ_TARGET(isa)
#endif

// Which vector kernels this build has comes from the build system
// (cmake/RuvedazKernels.cmake); without its word, none. A wrong word fails
// the build loudly: the kernels' intrinsics headers are not there.
#ifndef RUVEDAZ_KERNELS_X86
#define RUVEDAZ_KERNELS_X86 0
#endif
#ifndef RUVEDAZ_KERNELS_NEON
#define RUVEDAZ_KERNELS_NEON 0
#endif
#ifndef RUVEDAZ_KERNELS_WASM
#define RUVEDAZ_KERNELS_WASM 0
#endif

namespace ruvedaz::detail {

enum CpuFeature : uint32_t {
    kCpuSse2 = 1U << 0,
    kCpuAvx2 = 1U << 1,     // with what the AVX2 kernels take along: SSSE3, POPCNT, OS ymm state
    kCpuNeon = 1U << 2,     // AdvSIMD, part of every AArch64 CPU
    kCpuWasmSimd = 1U << 3, // SIMD128: the engine validated the module built with it
};

// The raw x86 identification registers the feature word is made of.
struct CpuidLeaves {
    uint32_t maxLeaf; // leaf 0, eax: the highest basic leaf
    uint32_t ecx1;    // leaf 1
    uint32_t edx1;
    uint32_t ebx7; // leaf 7, sub-leaf 0; not looked at when maxLeaf < 7
    uint64_t xcr0; // XGETBV(0); not looked at unless ecx1 has OSXSAVE
};

// The feature word of a CPU with these registers. Pure, so that every
// combination can be tested on any machine.
uint32_t featuresFromCpuid(const CpuidLeaves &leaves);

// One CPUID leaf and sub-leaf, and the reader of XCR0.
struct CpuidRegs {
    uint32_t eax, ebx, ecx, edx;
};
using CpuidFn = CpuidRegs (*)(uint32_t leaf, uint32_t subLeaf);
using Xcr0Fn = uint64_t (*)();

// The registers featuresFromCpuid looks at, read through cpuid and xcr0,
// and nothing more: a leaf above the highest one that leaf 0 reports returns
// another leaf's data on some CPUs, and XGETBV faults unless the OS has
// enabled it, which OSXSAVE reports. Apart from the instructions, so that
// the tests can check what is read on any machine.
CpuidLeaves readCpuidLeaves(CpuidFn cpuid, Xcr0Fn xcr0);

// The features of this CPU (in the test build, limited by the mask that
// setCpuFeatureMask sets). Detection runs on the first call; racing first
// calls store the same word, so a relaxed atomic is all the synchronisation
// needed. Inline: every call of a short message pays for it, and an
// out-of-line call makes its caller save all its arguments.
constexpr uint32_t kCpuDetected = 1U << 31;
extern std::atomic<uint32_t> g_cpuFeatureWord; // the features | kCpuDetected once known
uint32_t detectCpuFeatureWord();
inline uint32_t cpuFeatures() {
    uint32_t word = g_cpuFeatureWord.load(std::memory_order_relaxed);
    if ((word & kCpuDetected) == 0) word = detectCpuFeatureWord();
    return word & ~kCpuDetected;
}

// True once detection has run and found feature, from the word alone: the
// dispatch points test the widest kernel of the build this way first, and
// call it directly, without a frame for the call that detection would be.
inline bool cpuHasDetected(uint32_t word, uint32_t feature) {
    return (word & (kCpuDetected | feature)) == (kCpuDetected | feature);
}

// A dispatch point's choice from its table of {needs, ...} entries, widest
// first and ending in the scalar reference, which needs nothing: the first
// entry whose features the CPU has. By reference, so that the caller loads
// the one pointer it calls.
template <class Choice, size_t N>
constexpr const Choice &firstSupported(const Choice (&choices)[N], uint32_t features) {
    for (const Choice &choice : choices)
        if ((features & choice.needs) == choice.needs) return choice;
    return choices[N - 1]; // not reached: the last needs nothing
}

#if RUVEDAZ_TEST_SEAMS
// Test build only: limit cpuFeatures() to the bits of mask, so that every
// kernel can be forced on one machine; 0 leaves every dispatch point on the
// scalar reference, ~0U lifts the limit.
void setCpuFeatureMask(uint32_t mask);
#endif

} // namespace ruvedaz::detail

#endif
