// SPDX-License-Identifier: MIT
// The scanner's cheap tests as kernels: for each start offset of a range, one
// bit that says whether the offset can start a seed, a blob or a message
// under one of the known keys. A set bit is a candidate, which the worker
// then tests in full; a clear bit rules the offset out. Every kernel gives
// exactly the bits of the scalar reference.
//
// Bit i % 64 of word i / 64 stands for offset p + i; the bits of the last
// word past count are 0. count may be 0.
#ifndef RUVEDAZ_SCAN_PREFILTER_KERNELS_H
#define RUVEDAZ_SCAN_PREFILTER_KERNELS_H

#include <cstddef>
#include <cstdint>

#include "ruvedaz/detail/format.h"

namespace ruvedaz::scan::detail {

// Bytes past offset count - 1 that the masks read.
constexpr size_t kSeedMaskReach = RUVEDAZ_FORMAT_SEED_TIME_LEN_BYTE + 1;
constexpr size_t kOtherMaskReach = RUVEDAZ_FORMAT_BK_LENGTH_BYTE + 1;

// The bytes that encode '{' at key position 0 under the known keys, once
// each: the first byte of a message under one of them is one of these.
struct BraceSet {
    static constexpr size_t kMax = 256;
    uint8_t values[kMax];
    size_t size = 0;
};

// seeds: byte 1 is the time length, 8. Reads p[0 .. count + kSeedMaskReach).
using SeedMaskFn = void (*)(const uint8_t *p, size_t count, uint64_t *seeds);
// blobs: bytes 5 and 16 XOR to a valid key length, an even 2 .. 16;
// braces: byte 0 is one of braces.values. Reads p[0 ..
// count + kOtherMaskReach) (all of it for count > 0).
using OtherMaskFn = void (*)(const uint8_t *p, size_t count, const BraceSet &braces,
                             uint64_t *blobs, uint64_t *bracesOut);

struct PrefilterKernels {
    SeedMaskFn seeds;
    OtherMaskFn others;
    const char *name;
};

// The two entry points of a kernel family.
#define RUVEDAZ_PREFILTER_KERNELS(family)                                                          \
    void seedMask_##family(const uint8_t *p, size_t count, uint64_t *seeds);                       \
    void otherMasks_##family(const uint8_t *p, size_t count, const BraceSet &braces,               \
                             uint64_t *blobs, uint64_t *bracesOut)

// The reference, always built.
RUVEDAZ_PREFILTER_KERNELS(scalar);
// Built where cmake/RuvedazKernels.cmake says, and chosen only when the CPU
// has their instruction set.
RUVEDAZ_PREFILTER_KERNELS(sse2);
RUVEDAZ_PREFILTER_KERNELS(avx2);
RUVEDAZ_PREFILTER_KERNELS(neon);
RUVEDAZ_PREFILTER_KERNELS(wasm);

// The kernels for a CPU with this feature word (frame/cpu_features.h): the
// widest this build has and the CPU supports. Pure, so that the tests check
// the choice for any CPU.
PrefilterKernels selectPrefilterKernels(uint32_t features);

// The kernels for this CPU, chosen once.
const PrefilterKernels &prefilterKernels();

// The scalar tests of one offset, which every kernel's tail uses too.
inline bool seedCandidate(const uint8_t *p) {
    return p[RUVEDAZ_FORMAT_SEED_TIME_LEN_BYTE] == RUVEDAZ_FORMAT_SEED_TIME_LEN;
}
// The format's own rule; the vector kernels' unsigned test of the XOR gives
// the same bits, since a length from it is never negative.
inline bool blobCandidate(const uint8_t *p) {
    return format::bkKeyLengthValid(format::bkKeyLength(p));
}
inline bool braceCandidate(const uint8_t *p, const BraceSet &braces) {
    for (size_t i = 0; i < braces.size; ++i)
        if (p[0] == braces.values[i]) return true;
    return false;
}

// The masks of offsets [from, count) by the scalar tests, into words that
// hold 0 there: a vector kernel's tail.
void seedMaskTail(const uint8_t *p, size_t from, size_t count, uint64_t *seeds);
void otherMasksTail(const uint8_t *p, size_t from, size_t count, const BraceSet &braces,
                    uint64_t *blobs, uint64_t *bracesOut);

} // namespace ruvedaz::scan::detail

#endif
