// SPDX-License-Identifier: MIT
// The argument rules of the two exported transform functions and the steps
// after the kernel, one implementation for every way to the kernel.
#ifndef RUVEDAZ_STREAM_TRANSFORM_ENTRY_H
#define RUVEDAZ_STREAM_TRANSFORM_ENTRY_H

#include <cstddef>
#include <cstdint>

namespace ruvedaz::detail {

// into(out, in, len, outLen, key, n) encodes len >= 1 bytes with a key of
// n >= 1 bytes from key position 0, then stores len in *outLen and returns
// out: the last step, so that it can finish without a stack frame here.
template <class Into>
inline uint8_t *encodeSendData(uint8_t *out, const uint8_t *in, int32_t len, int32_t *outLen,
                               const uint8_t *key, int32_t keyLen, Into into) {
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
    return into(out, in, static_cast<size_t>(len), outLen, key, static_cast<uint32_t>(keyLen));
}

// Into's own last step: outLen is stored only after the last byte, as it
// may name the variable that the caller passed as len.
template <class Kernel>
inline uint8_t *encodeFinishing(uint8_t *out, const uint8_t *in, size_t len, int32_t *outLen,
                                const uint8_t *key, uint32_t n, Kernel kernel) {
    kernel(out, in, len, key, n, 0);
    *outLen = static_cast<int32_t>(len);
    return out;
}

// into(out, in, len, outLen, key, n, keyPos) decodes len >= 1 bytes with a
// key of n >= 1 bytes from the key position in *keyPos, then stores the
// position after, the length and the 0 byte and returns out.
template <class Into>
inline uint8_t *decodeRecvData(uint8_t *out, const uint8_t *in, int32_t len, int32_t *outLen,
                               const uint8_t *key, int32_t keyLen, int32_t *keyPos, Into into) {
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
    return into(out, in, static_cast<size_t>(len), outLen, key, static_cast<uint32_t>(keyLen),
                keyPos);
}

// Into's own steps around the kernel.
template <class Kernel>
inline uint8_t *decodeFinishing(uint8_t *out, const uint8_t *in, size_t len, int32_t *outLen,
                                const uint8_t *key, uint32_t n, int32_t *keyPos, Kernel kernel) {
    const auto signedN = static_cast<int32_t>(n);
    int32_t k = *keyPos;
    if (k < 0 || k >= signedN) {
        k %= signedN;
        if (k < 0) k += signedN; // Euclidean: a stray position still indexes inside the key
    }
    *keyPos = static_cast<int32_t>(kernel(out, in, len, key, n, static_cast<uint32_t>(k)));
    *outLen = static_cast<int32_t>(len);
    out[len] = 0;
    return out;
}

} // namespace ruvedaz::detail

#endif
