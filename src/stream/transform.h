// SPDX-License-Identifier: MIT
// Kernels of the keyed stream transform.
//
// A byte at key position k is combined with key[k] and key[(k + 2) mod n].
// Every kernel takes a start position already reduced into 0..n-1, a length
// of at least 1 and a key of n >= 1 bytes, and returns the position after the
// last byte. out may equal in.
#ifndef RUVEDAZ_STREAM_TRANSFORM_H
#define RUVEDAZ_STREAM_TRANSFORM_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "frame/test_seams.h"

namespace ruvedaz::detail {

// Portable reference: always built, and the fallback of every fast path.
uint32_t streamEncode_scalar(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key,
                             uint32_t n, uint32_t k);
uint32_t streamDecode_scalar(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key,
                             uint32_t n, uint32_t k);

// Vector kernels, same contract; built where cmake/RuvedazKernels.cmake says
// (x86, NEON on AArch64, SIMD128 in the WebAssembly module), and called only when cpuFeatures()
// reports their instruction set.
uint32_t streamEncode_sse2(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key,
                           uint32_t n, uint32_t k);
uint32_t streamDecode_sse2(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key,
                           uint32_t n, uint32_t k);
uint32_t streamEncode_avx2(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key,
                           uint32_t n, uint32_t k);
uint32_t streamDecode_avx2(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key,
                           uint32_t n, uint32_t k);
uint32_t streamEncode_neon(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key,
                           uint32_t n, uint32_t k);
uint32_t streamDecode_neon(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key,
                           uint32_t n, uint32_t k);
uint32_t streamEncode_wasm(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key,
                           uint32_t n, uint32_t k);
uint32_t streamDecode_wasm(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key,
                           uint32_t n, uint32_t k);

using StreamKernelFn = uint32_t (*)(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key,
                                    uint32_t n, uint32_t k);

// A kernel family's two directions, and its bit for the test build's
// recorder (frame/test_seams.h).
struct StreamKernels {
    StreamKernelFn encode;
    StreamKernelFn decode;
    uint32_t family;
};

// The kernels a CPU with this feature word runs: the widest that this build
// has and the CPU supports; each kernel takes short runs its own way. Pure,
// so that the tests can check the choice for any CPU.
StreamKernels selectStreamKernels(uint32_t features);

// Below this many bytes the scalar loop wins over a key pattern in a stack
// buffer: setting it up costs more than it saves. The AVX2 kernel holds keys
// of up to 16 bytes in registers instead and takes every length; it keeps
// this limit for longer keys.
constexpr size_t kStreamVectorMinLen = 64;

#if RUVEDAZ_TEST_SEAMS
// Test build only: runs of at least len bytes use non-temporal stores from
// now on (pattern::kStreamMinLen restores the default), so that the tests
// reach those loops with short runs.
void setStreamMinLen(size_t len);
#endif

// The exported encoder's last step, a tail call so that it needs no stack
// frame: encodes len >= 1 bytes with a key of n >= 1 bytes
// from key position 0 with kernel, then stores len in *outLen, only after
// the last byte (outLen may name the variable the caller passed as len),
// and returns out.
template <class Kernel>
inline uint8_t *encodeFinishing(uint8_t *out, const uint8_t *in, size_t len, int32_t *outLen,
                                const uint8_t *key, uint32_t n, Kernel kernel) {
    kernel(out, in, len, key, n, 0);
    *outLen = static_cast<int32_t>(len);
    return out;
}

// The exported decoder's last step: reads the start position through keyPos,
// once, and reduces it into 0..n-1 (Euclidean: -1 is n - 1), decodes len >= 1
// bytes with a key of 1 <= n <= INT32_MAX bytes from there with kernel, then
// stores, in this order and only after the last byte, the position after the
// run in *keyPos, len in *outLen and a 0 byte at out[len], and returns out.
template <class Kernel>
inline uint8_t *decodeFinishing(uint8_t *out, const uint8_t *in, size_t len, int32_t *outLen,
                                const uint8_t *key, uint32_t n, int32_t *keyPos, Kernel kernel) {
    const auto length = static_cast<int32_t>(n);
    int32_t k = *keyPos;
    if (k < 0 || k >= length) {
        k %= length;
        if (k < 0) k += length;
    }
    const uint32_t end = kernel(out, in, len, key, n, static_cast<uint32_t>(k));
    *keyPos = static_cast<int32_t>(end);
    *outLen = static_cast<int32_t>(len);
    out[len] = 0;
    return out;
}

// Keys of up to this many bytes (the 12-byte derived key and every Bk key
// among them) the AVX2 kernel holds in registers.
constexpr uint32_t kShortKeyMax = 16;

// That step with the AVX2 kernel, for runs shorter than
// pattern::kAlignMinLen with a key of up to kShortKeyMax bytes: a copy for
// each key length with its short runs inlined, entry n - 1 for a key of n
// bytes. Tail calls with six arguments, all in registers: they need no
// stack frame, and neither does the exported decoder.
using ShortKeyDecoder = uint8_t *(*)(uint8_t *out, const uint8_t *in, size_t len, int32_t *outLen,
                                     const uint8_t *key, int32_t *keyPos);
extern const std::array<ShortKeyDecoder, kShortKeyMax> kShortKeyDecoders_avx2;

// The same step for the runs those copies do not take: longer runs, or a
// longer key.
uint8_t *decodeInto_avx2(uint8_t *out, const uint8_t *in, size_t len, int32_t *outLen,
                         const uint8_t *key, uint32_t n, int32_t *keyPos);

// The encoder's step with the AVX2 kernel's short runs inlined: a short message then
// needs no call into the kernel, and no position after it, which the
// encoder does not hand back.
uint8_t *encodeInto_avx2(uint8_t *out, const uint8_t *in, size_t len, int32_t *outLen,
                         const uint8_t *key, uint32_t n);

// The one dispatch point per direction: the widest kernel the CPU has.
uint32_t streamEncode(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key, uint32_t n,
                      uint32_t k);
uint32_t streamDecode(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key, uint32_t n,
                      uint32_t k);

} // namespace ruvedaz::detail

#endif
