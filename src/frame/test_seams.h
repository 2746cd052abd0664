// SPDX-License-Identifier: MIT
// What the test build of the library (RUVEDAZ_TEST_SEAMS=1, the
// ruvedaz_testing target) has and the shipped library has not: hooks that
// force a kernel, set the clock or lower a limit, and a recorder of the
// kernels that the dispatch points chose. In the shipped library each of
// them is compiled out, and no hot path loads anything for them.
#ifndef RUVEDAZ_FRAME_TEST_SEAMS_H
#define RUVEDAZ_FRAME_TEST_SEAMS_H

#include <cstdint>

#ifndef RUVEDAZ_TEST_SEAMS
#define RUVEDAZ_TEST_SEAMS 0
#endif

namespace ruvedaz::detail {

// A kernel family, as one bit, so that a set of them fits in a word.
enum KernelFamily : uint32_t {
    kFamilyScalar = 1U << 0,
    kFamilySse2 = 1U << 1,
    kFamilyAvx2 = 1U << 2,
    kFamilyNeon = 1U << 3,
    kFamilyWasm = 1U << 4,
};

#if RUVEDAZ_TEST_SEAMS
// The families that the dispatch points of this thread chose from the CPU's
// features since the last takeKernelsChosen(). On an emulated CPU without
// AVX2 an AVX2 kernel may still run correctly, so the tests check the
// choice itself. A call that reaches no dispatch point (the check value of
// text too short for a vector kernel) records nothing.
extern thread_local uint32_t t_kernelsChosen;
inline void recordKernelChosen(uint32_t family) { t_kernelsChosen |= family; }
uint32_t takeKernelsChosen();
#define RUVEDAZ_RECORD_KERNEL(family) ::ruvedaz::detail::recordKernelChosen(family)
#else
#define RUVEDAZ_RECORD_KERNEL(family) static_cast<void>(0)
#endif

} // namespace ruvedaz::detail

#endif
