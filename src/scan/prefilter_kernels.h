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
#include "scan/seed.h"

namespace ruvedaz::scan::detail {

// Bytes past offset count - 1 that the masks read: a blob's first body
// byte is the last.
constexpr size_t kSeedMaskReach = RUVEDAZ_FORMAT_SEED_HOUR + 1;
constexpr size_t kOtherMaskReach = RUVEDAZ_FORMAT_BK_HEADER_LEN + 1;

// The first two bytes of a message under one of the known keys, as tables
// of nibbles that a vector looks up 16 or 32 bytes at a time, whatever the
// number of keys: each key has a class, one of 8 bits, and an offset whose
// bytes x, y give
//   lo0[x & 15] & hi0[x >> 4] & lo1[y & 15] & hi1[y >> 4]
// with the bit of a class set may start a message under a key of it. Bit b
// of lo0 and hi0 holds the nibbles of the bytes that encode '{' under the
// class's keys, of lo1 and hi1 those of the bytes that their second byte
// may be: a superset, since the nibbles of different bytes combine, which
// the worker's full test narrows.
// first and second are the same tests by whole bytes, for the scalar
// loops: first[x] = lo0[x & 15] & hi0[x >> 4], second from lo1 and hi1
// (completeKeyStarts).
struct KeyStarts {
    uint8_t lo0[16] = {};
    uint8_t hi0[16] = {};
    uint8_t lo1[16] = {};
    uint8_t hi1[16] = {};
    uint8_t first[256] = {};
    uint8_t second[256] = {};
    bool any = false; // a key at all: else no offset is a candidate
};

// first and second from the nibble tables.
void completeKeyStarts(KeyStarts &keys);

// seeds: byte 1 is the time length, 8, and the week day, month and hour
// bytes are at most what plausibleSeed takes. Reads p[0 ..
// count + kSeedMaskReach).
using SeedMaskFn = void (*)(const uint8_t *p, size_t count, uint64_t *seeds);
// blobs: bytes 5 and 16 XOR to a valid key length, an even 2 .. 16, and
// the first body byte decodes to '{' under the key of the header;
// starts: KeyStarts says so. Reads p[0 .. count + kOtherMaskReach) (all of
// it for count > 0).
using OtherMaskFn = void (*)(const uint8_t *p, size_t count, const KeyStarts &keys, uint64_t *blobs,
                             uint64_t *starts);

struct PrefilterKernels {
    SeedMaskFn seeds;
    OtherMaskFn others;
    const char *name;
};

// The two entry points of a kernel family.
#define RUVEDAZ_PREFILTER_KERNELS(family)                                                          \
    void seedMask_##family(const uint8_t *p, size_t count, uint64_t *seeds);                       \
    void otherMasks_##family(const uint8_t *p, size_t count, const KeyStarts &keys,                \
                             uint64_t *blobs, uint64_t *starts)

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
    return p[RUVEDAZ_FORMAT_SEED_TIME_LEN_BYTE] == RUVEDAZ_FORMAT_SEED_TIME_LEN &&
           p[RUVEDAZ_FORMAT_SEED_WEEK_DAY] <= kSeedMaxWeekDay &&
           p[RUVEDAZ_FORMAT_SEED_MONTH] <= kSeedMaxMonth &&
           p[RUVEDAZ_FORMAT_SEED_HOUR] <= kSeedMaxHour;
}
// The format's own rule for the key length (the vector kernels' unsigned
// test of the XOR gives the same bits, since a length from it is never
// negative), then the body byte: through a table of the library's own
// transform here, through its vector form in the kernels.
bool blobCandidate(const uint8_t *p);
inline bool startCandidate(const uint8_t *p, const KeyStarts &keys) {
    return (keys.first[p[0]] & keys.second[p[1]]) != 0;
}
// The start bits of 64 offsets at p.
inline uint64_t startWord(const uint8_t *p, const KeyStarts &keys) {
    uint64_t m = 0;
    for (unsigned j = 0; j < 64; ++j)
        m |= ((keys.first[p[j]] & keys.second[p[j + 1]]) != 0 ? uint64_t{1} : 0) << j;
    return m;
}

// The masks of offsets [from, count) by the scalar tests, into words that
// hold 0 there: a vector kernel's tail.
void seedMaskTail(const uint8_t *p, size_t from, size_t count, uint64_t *seeds);
void otherMasksTail(const uint8_t *p, size_t from, size_t count, const KeyStarts &keys,
                    uint64_t *blobs, uint64_t *starts);

} // namespace ruvedaz::scan::detail

#endif
