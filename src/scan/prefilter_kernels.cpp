// SPDX-License-Identifier: MIT
// The choice among the prefilter kernels.
#include "scan/prefilter_kernels.h"

#include "frame/cpu_features.h"

namespace ruvedaz::scan::detail {

namespace {

using ruvedaz::detail::cpuFeatures;

// The first entry whose features the CPU has wins: the widest first, the
// scalar reference, which needs nothing, last.
struct PrefilterChoice {
    uint32_t needs;
    PrefilterKernels kernels;
};
constexpr PrefilterChoice kChoices[] = {
#if RUVEDAZ_KERNELS_X86
    {ruvedaz::detail::kCpuAvx2, {seedMask_avx2, otherMasks_avx2, "avx2"}},
    {ruvedaz::detail::kCpuSse2, {seedMask_sse2, otherMasks_sse2, "sse2"}},
#endif
#if RUVEDAZ_KERNELS_NEON
    {ruvedaz::detail::kCpuNeon, {seedMask_neon, otherMasks_neon, "neon"}},
#endif
#if RUVEDAZ_KERNELS_WASM
    {ruvedaz::detail::kCpuWasmSimd, {seedMask_wasm, otherMasks_wasm, "wasm"}},
#endif
    {0, {seedMask_scalar, otherMasks_scalar, "scalar"}},
};

} // namespace

PrefilterKernels selectPrefilterKernels(uint32_t features) {
    return ruvedaz::detail::firstSupported(kChoices, features).kernels;
}

const PrefilterKernels &prefilterKernels() {
    static const PrefilterKernels chosen = selectPrefilterKernels(cpuFeatures());
    return chosen;
}

} // namespace ruvedaz::scan::detail
