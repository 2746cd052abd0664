// SPDX-License-Identifier: MIT
// The reference of the prefilter kernels: the tests of one offset, offset
// by offset.
#include "scan/prefilter_kernels.h"

#include <cstring>

#include "scan/prefilter.h"

namespace ruvedaz::scan::detail {

namespace {

constexpr size_t words(size_t count) { return (count + 63) / 64; }

} // namespace

void seedMaskTail(const uint8_t *p, size_t from, size_t count, uint64_t *seeds) {
    for (size_t i = from; i < count; ++i)
        if (seedCandidate(p + i)) seeds[i / 64] |= uint64_t{1} << (i % 64);
}

void completeKeyStarts(KeyStarts &keys) {
    for (unsigned x = 0; x < 256; ++x) {
        keys.first[x] = keys.lo0[x & 15] & keys.hi0[x >> 4];
        keys.second[x] = keys.lo1[x & 15] & keys.hi1[x >> 4];
    }
}

bool blobCandidate(const uint8_t *p) {
    const int32_t n = format::bkKeyLength(p);
    return format::bkKeyLengthValid(n) && bodyOpens(bkBrace(), p, n);
}

void otherMasksTail(const uint8_t *p, size_t from, size_t count, const KeyStarts &keys,
                    uint64_t *blobs, uint64_t *starts) {
    for (size_t i = from; i < count; ++i) {
        const uint64_t bit = uint64_t{1} << (i % 64);
        if (blobCandidate(p + i)) blobs[i / 64] |= bit;
        if (startCandidate(p + i, keys)) starts[i / 64] |= bit;
    }
}

void seedMask_scalar(const uint8_t *p, size_t count, uint64_t *seeds) {
    std::memset(seeds, 0, words(count) * sizeof *seeds);
    seedMaskTail(p, 0, count, seeds);
}

void otherMasks_scalar(const uint8_t *p, size_t count, const KeyStarts &keys, uint64_t *blobs,
                       uint64_t *starts) {
    std::memset(blobs, 0, words(count) * sizeof *blobs);
    std::memset(starts, 0, words(count) * sizeof *starts);
    otherMasksTail(p, 0, count, keys, blobs, starts);
}

} // namespace ruvedaz::scan::detail
