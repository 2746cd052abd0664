// SPDX-License-Identifier: MIT
// The choice among the window kernels.
#include "scan/window_kernels.h"

#include "frame/cpu_features.h"

namespace ruvedaz::scan::detail {

namespace {

// The first entry whose features the CPU has wins: the widest first, the
// scalar reference, which needs nothing, last.
struct WindowChoice {
    uint32_t needs;
    WindowKernels kernels;
};
constexpr WindowChoice kChoices[] = {
#if RUVEDAZ_KERNELS_X86
    {ruvedaz::detail::kCpuAvx2, {windowHits_avx2, "avx2"}},
    {ruvedaz::detail::kCpuSse2, {windowHits_sse2, "sse2"}},
#endif
#if RUVEDAZ_KERNELS_NEON
    {ruvedaz::detail::kCpuNeon, {windowHits_neon, "neon"}},
#endif
#if RUVEDAZ_KERNELS_WASM
    {ruvedaz::detail::kCpuWasmSimd, {windowHits_wasm, "wasm"}},
#endif
    {0, {windowHits_scalar, "scalar"}},
};

} // namespace

WindowKernels selectWindowKernels(uint32_t features) {
    return ruvedaz::detail::firstSupported(kChoices, features).kernels;
}

const WindowKernels &windowKernels() {
    static const WindowKernels chosen = selectWindowKernels(ruvedaz::detail::cpuFeatures());
    return chosen;
}

} // namespace ruvedaz::scan::detail
