// SPDX-License-Identifier: MIT
// The two exported entry points of the stream transform. Argument checks cost
// a few comparisons per call; the per-byte work is in the kernels.
#include "ruvedaz.h"
#include "frame/cpu_features.h"
#include "stream/transform.h"
#include "stream/transform_pattern.h"

namespace ruvedaz::detail {

#if RUVEDAZ_TEST_SEAMS
std::atomic<size_t> pattern::g_streamMinLen{pattern::kStreamMinLen};

void setStreamMinLen(size_t len) { pattern::g_streamMinLen.store(len, std::memory_order_relaxed); }
#endif

namespace {

// The one table of the stream kernels: the first entry whose features the CPU
// has wins, so the widest come first and the scalar reference, which needs
// nothing, ends it.
struct StreamChoice {
    uint32_t needs;
    StreamKernels kernels;
};
constexpr StreamChoice kStreamChoices[] = {
#if RUVEDAZ_KERNELS_X86
    {kCpuAvx2, {streamEncode_avx2, streamDecode_avx2, kFamilyAvx2}},
    {kCpuSse2, {streamEncode_sse2, streamDecode_sse2, kFamilySse2}},
#endif
#if RUVEDAZ_KERNELS_NEON
    {kCpuNeon, {streamEncode_neon, streamDecode_neon, kFamilyNeon}},
#endif
#if RUVEDAZ_KERNELS_WASM
    {kCpuWasmSimd, {streamEncode_wasm, streamDecode_wasm, kFamilyWasm}},
#endif
    {0, {streamEncode_scalar, streamDecode_scalar, kFamilyScalar}},
};
constexpr StreamChoice kWidest = kStreamChoices[0];

template <bool kEncode> constexpr StreamKernelFn direction(const StreamKernels &kernels) {
    return kEncode ? kernels.encode : kernels.decode;
}

// By reference into the table, so that a dispatch point loads the one
// pointer it calls and copies nothing.
inline const StreamChoice &streamChoice(uint32_t features) {
    return firstSupported(kStreamChoices, features);
}

} // namespace

StreamKernels selectStreamKernels(uint32_t features) { return streamChoice(features).kernels; }

namespace {

// The first call of a process, and the first after the test mask changed:
// detection is a call, which would make every caller keep all six arguments
// across it; out of line, the common path keeps only what it needs after
// the kernel.
template <bool kEncode>
[[gnu::noinline]] uint32_t streamDetecting(uint8_t *out, const uint8_t *in, size_t len,
                                           const uint8_t *key, uint32_t n, uint32_t k) {
    const StreamKernels &kernels = streamChoice(cpuFeatures()).kernels;
    RUVEDAZ_RECORD_KERNEL(kernels.family);
    return direction<kEncode>(kernels)(out, in, len, key, n, k);
}

// The best kernel at run time, from the cached feature word. The widest
// kernel of the build, once known to be there, is called directly, which a
// short message feels less than a call through a pointer; the choice is the
// table's own for that feature.
template <bool kEncode>
inline uint32_t streamDispatched(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key,
                                 uint32_t n, uint32_t k) {
    const uint32_t word = g_cpuFeatureWord.load(std::memory_order_relaxed);
    if constexpr (kWidest.needs != 0) {
        if (cpuHasDetected(word, kWidest.needs)) [[likely]] {
            RUVEDAZ_RECORD_KERNEL(kWidest.kernels.family);
            return direction<kEncode>(kWidest.kernels)(out, in, len, key, n, k);
        }
    }
    if ((word & kCpuDetected) == 0) return streamDetecting<kEncode>(out, in, len, key, n, k);
    const StreamKernels &kernels = streamChoice(word & ~kCpuDetected).kernels;
    RUVEDAZ_RECORD_KERNEL(kernels.family);
    return direction<kEncode>(kernels)(out, in, len, key, n, k);
}

} // namespace

uint32_t streamEncode(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key, uint32_t n,
                      uint32_t k) {
    return streamDispatched<true>(out, in, len, key, n, k);
}

uint32_t streamDecode(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key, uint32_t n,
                      uint32_t k) {
    return streamDispatched<false>(out, in, len, key, n, k);
}

namespace {

[[gnu::noinline]] uint8_t *encodeDispatched(uint8_t *out, const uint8_t *in, size_t len,
                                            int32_t *outLen, const uint8_t *key, uint32_t n) {
    return encodeFinishing(out, in, len, outLen, key, n, streamEncode);
}

// Both ways are tail calls, so the exported function needs no stack frame.
uint8_t *encodeInto(uint8_t *out, const uint8_t *in, size_t len, int32_t *outLen,
                    const uint8_t *key, uint32_t n) {
#if RUVEDAZ_KERNELS_X86
    if (cpuHasDetected(g_cpuFeatureWord.load(std::memory_order_relaxed), kCpuAvx2)) [[likely]] {
        RUVEDAZ_RECORD_KERNEL(kFamilyAvx2);
        return encodeInto_avx2(out, in, len, outLen, key, n);
    }
#endif
    return encodeDispatched(out, in, len, outLen, key, n);
}

[[gnu::noinline]] uint8_t *decodeDispatched(uint8_t *out, const uint8_t *in, size_t len,
                                            int32_t *outLen, const uint8_t *key, uint32_t n,
                                            int32_t *keyPos) {
    return decodeFinishing(out, in, len, outLen, key, n, keyPos, streamDecode);
}

// The decoder's last step; both ways are tail calls with the exported
// function's seventh argument in place, so that it needs no stack
// frame.
uint8_t *decodeInto(uint8_t *out, const uint8_t *in, size_t len, int32_t *outLen,
                    const uint8_t *key, uint32_t n, int32_t *keyPos) {
#if RUVEDAZ_KERNELS_X86
    if (cpuHasDetected(g_cpuFeatureWord.load(std::memory_order_relaxed), kCpuAvx2)) [[likely]] {
        RUVEDAZ_RECORD_KERNEL(kFamilyAvx2);
        if (n <= kShortKeyMax && len < pattern::kAlignMinLen)
            return kShortKeyDecoders_avx2[n - 1](out, in, len, outLen, key, keyPos);
        return decodeInto_avx2(out, in, len, outLen, key, n, keyPos);
    }
#endif
    return decodeDispatched(out, in, len, outLen, key, n, keyPos);
}

} // namespace

} // namespace ruvedaz::detail

using ruvedaz::detail::decodeInto;
using ruvedaz::detail::encodeInto;

extern "C" {

uint8_t *RUVEDAZ_CALL QX_encodeSendData(uint8_t *out, const uint8_t *in, int32_t len,
                                        int32_t *outLen, const uint8_t *key, int32_t keyLen) {
    if (out == nullptr || in == nullptr || outLen == nullptr) return nullptr;
    if (len <= 0) {
        // Nothing to transform: the key is not used, the length is echoed.
        *outLen = len;
        return out;
    }
    if (key == nullptr || keyLen <= 0) {
        *outLen = 0;
        return nullptr;
    }
    return encodeInto(out, in, static_cast<size_t>(len), outLen, key,
                      static_cast<uint32_t>(keyLen));
}

uint8_t *RUVEDAZ_CALL QX_decodeRecvData(uint8_t *out, const uint8_t *in, int32_t len,
                                        int32_t *outLen, const uint8_t *key, int32_t keyLen,
                                        int32_t *keyPos) {
    if (out == nullptr || in == nullptr || outLen == nullptr || keyPos == nullptr) return nullptr;
    if (len < 0) {
        // Index len lies outside the buffer: no 0 byte, position unchanged.
        *outLen = len;
        return out;
    }
    if (len == 0) {
        *outLen = 0;
        out[0] = 0;
        return out;
    }
    if (key == nullptr || keyLen <= 0) {
        *outLen = 0;
        out[0] = 0;
        return nullptr;
    }
    return decodeInto(out, in, static_cast<size_t>(len), outLen, key, static_cast<uint32_t>(keyLen),
                      keyPos);
}

} // extern "C"
