// SPDX-License-Identifier: MIT
// CPU features the fast kernels need, detected once.
#ifndef RUVEDAZ_FRAME_CPU_FEATURES_H
#define RUVEDAZ_FRAME_CPU_FEATURES_H

#include <cstdint>

#if defined(__GNUC__) || defined(__clang__)
// Per-function instruction sets, so that no file needs its own flags and the
// baseline build stays runnable on every CPU of its target.
#define RUVEDAZ_TARGET(isa) __attribute__((target(isa)))
#else
#define RUVEDAZ_TARGET(isa)
#endif

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
#define RUVEDAZ_X86 1
#else
#define RUVEDAZ_X86 0
#endif

namespace ruvedaz::detail {

enum CpuFeature : uint32_t {
    kCpuSse2 = 1U << 0,
    kCpuAvx2 = 1U << 1, // with what the AVX2 kernels take along: SSSE3, POPCNT, OS ymm state
};

// The features of this CPU, limited by the test mask. Detection runs on the
// first call; racing first calls store the same word, so a relaxed atomic is
// all the synchronisation needed.
uint32_t cpuFeatures();

// Test-only: limit cpuFeatures() to the bits of mask, so that every kernel can
// be forced on one machine; 0 leaves every dispatch point on the scalar
// reference, ~0U lifts the limit. Not exported.
void setCpuFeatureMask(uint32_t mask);

} // namespace ruvedaz::detail

#endif
