// SPDX-License-Identifier: MIT
// The two exported entry points of the stream transform. Argument checks cost
// a few comparisons per call; the per-byte work is in the kernels.
#include "ruvedaz.h"
#include "frame/cpu_features.h"
#include "stream/transform.h"
#include "stream/transform_pattern.h"

namespace ruvedaz::detail {

std::atomic<size_t> pattern::g_streamMinLen{pattern::kStreamMinLen};

void setStreamMinLen(size_t len) { pattern::g_streamMinLen.store(len, std::memory_order_relaxed); }

StreamKernelFn selectStreamEncode(uint32_t features) {
#if RUVEDAZ_KERNELS_X86
    if ((features & kCpuAvx2) != 0) return streamEncode_avx2;
    if ((features & kCpuSse2) != 0) return streamEncode_sse2;
#endif
#if RUVEDAZ_KERNELS_NEON
    if ((features & kCpuNeon) != 0) return streamEncode_neon;
#endif
    static_cast<void>(features);
    return streamEncode_scalar;
}

StreamKernelFn selectStreamDecode(uint32_t features) {
#if RUVEDAZ_KERNELS_X86
    if ((features & kCpuAvx2) != 0) return streamDecode_avx2;
    if ((features & kCpuSse2) != 0) return streamDecode_sse2;
#endif
#if RUVEDAZ_KERNELS_NEON
    if ((features & kCpuNeon) != 0) return streamDecode_neon;
#endif
    static_cast<void>(features);
    return streamDecode_scalar;
}

namespace {

// The first call of a process, and the first after the test mask changed:
// detection is a call, which would make every caller keep all six arguments
// across it; out of line, the common path keeps only what it needs after
// the kernel.
[[gnu::noinline]] uint32_t streamEncodeDetecting(uint8_t *out, const uint8_t *in, size_t len,
                                                 const uint8_t *key, uint32_t n, uint32_t k) {
    return selectStreamEncode(cpuFeatures())(out, in, len, key, n, k);
}
[[gnu::noinline]] uint32_t streamDecodeDetecting(uint8_t *out, const uint8_t *in, size_t len,
                                                 const uint8_t *key, uint32_t n, uint32_t k) {
    return selectStreamDecode(cpuFeatures())(out, in, len, key, n, k);
}

} // namespace

// The best kernel at run time, from the cached feature word. The widest
// kernel of the build, known to be there, is called directly: that costs a
// short message 3% less than the kernel chosen by pointer, and the choice is
// selectStream*'s own for that feature.
uint32_t streamEncode(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key, uint32_t n,
                      uint32_t k) {
    const uint32_t word = g_cpuFeatureWord.load(std::memory_order_relaxed);
#if RUVEDAZ_KERNELS_X86
    if (cpuHasDetected(word, kCpuAvx2)) [[likely]]
        return streamEncode_avx2(out, in, len, key, n, k);
#elif RUVEDAZ_KERNELS_NEON
    if (cpuHasDetected(word, kCpuNeon)) [[likely]]
        return streamEncode_neon(out, in, len, key, n, k);
#endif
    if ((word & kCpuDetected) == 0) return streamEncodeDetecting(out, in, len, key, n, k);
    return selectStreamEncode(word & ~kCpuDetected)(out, in, len, key, n, k);
}

uint32_t streamDecode(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key, uint32_t n,
                      uint32_t k) {
    const uint32_t word = g_cpuFeatureWord.load(std::memory_order_relaxed);
#if RUVEDAZ_KERNELS_X86
    if (cpuHasDetected(word, kCpuAvx2)) [[likely]]
        return streamDecode_avx2(out, in, len, key, n, k);
#elif RUVEDAZ_KERNELS_NEON
    if (cpuHasDetected(word, kCpuNeon)) [[likely]]
        return streamDecode_neon(out, in, len, key, n, k);
#endif
    if ((word & kCpuDetected) == 0) return streamDecodeDetecting(out, in, len, key, n, k);
    return selectStreamDecode(word & ~kCpuDetected)(out, in, len, key, n, k);
}

namespace {

[[gnu::noinline]] uint8_t *encodeDispatched(uint8_t *out, const uint8_t *in, size_t len,
                                            int32_t *outLen, const uint8_t *key, uint32_t n) {
    return encodeFinishing(out, in, len, outLen, key, n, streamEncode);
}

// Both ways are calls in last position, so the exported function needs no
// stack frame.
uint8_t *encodeInto(uint8_t *out, const uint8_t *in, size_t len, int32_t *outLen,
                    const uint8_t *key, uint32_t n) {
#if RUVEDAZ_KERNELS_X86
    if (cpuHasDetected(g_cpuFeatureWord.load(std::memory_order_relaxed), kCpuAvx2)) [[likely]]
        return encodeInto_avx2(out, in, len, outLen, key, n);
#endif
    return encodeDispatched(out, in, len, outLen, key, n);
}

[[gnu::noinline]] uint8_t *decodeDispatched(uint8_t *out, const uint8_t *in, size_t len,
                                            int32_t *outLen, const uint8_t *key, uint32_t n,
                                            int32_t *keyPos) {
    return decodeFinishing(out, in, len, outLen, key, n, keyPos, streamDecode);
}

// The decoder's last step; both ways are calls in last position with the
// exported function's seventh argument in place, so that it needs no stack
// frame.
uint8_t *decodeInto(uint8_t *out, const uint8_t *in, size_t len, int32_t *outLen,
                    const uint8_t *key, uint32_t n, int32_t *keyPos) {
#if RUVEDAZ_KERNELS_X86
    if (cpuHasDetected(g_cpuFeatureWord.load(std::memory_order_relaxed), kCpuAvx2)) [[likely]] {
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
