// SPDX-License-Identifier: MIT
// The loops of the vector prefilter kernels, shared by every instruction set.
// Each kernel file defines, before including this file, inside its anonymous
// namespace:
//
//   RUVEDAZ_KERNEL_TARGET  its target attribute, so that the loops inline
//                          its primitives;
//   kWidth                 bytes per vector, 16 or 32;
//   Vec                    its vector type;
//   load(p), splat(x)      an unaligned load, and x in every byte;
//   eq(a, b), either(a, b) 0xFF where the bytes are equal, and a | b;
//   lengthOk(a, b)         0xFF where a ^ b is an even 2 .. 16;
//   bits(v)                the 64-bit mask of 64 / kWidth results, the
//                          first byte of v[0] in bit 0.
//
// After its anonymous namespace, RUVEDAZ_PREFILTER_DEFINE(family) defines
// the family's two entry points with these loops.

RUVEDAZ_KERNEL_TARGET
inline void seedWords(const uint8_t *p, size_t count, uint64_t *seeds) {
    constexpr size_t kVectors = 64 / kWidth;
    const Vec timeLen = splat(RUVEDAZ_FORMAT_SEED_TIME_LEN);
    size_t i = 0;
    for (; i + 64 <= count; i += 64) {
        const uint8_t *at = p + i + RUVEDAZ_FORMAT_SEED_TIME_LEN_BYTE;
        Vec m[kVectors];
        for (size_t j = 0; j < kVectors; ++j) m[j] = eq(load(at + j * kWidth), timeLen);
        seeds[i / 64] = bits(m);
    }
    if (i < count) {
        seeds[i / 64] = 0;
        seedMaskTail(p, i, count, seeds);
    }
}

// The brace values are compared four at a time against the same loaded
// bytes: with a few keys, one pass over the bytes serves them all.
RUVEDAZ_KERNEL_TARGET
inline void otherWords(const uint8_t *p, size_t count, const BraceSet &braces, uint64_t *blobs,
                       uint64_t *bracesOut) {
    constexpr size_t kVectors = 64 / kWidth;
    size_t i = 0;
    for (; i + 64 <= count; i += 64) {
        const uint8_t *at = p + i;
        Vec x[kVectors];
        Vec blob[kVectors];
        Vec brace[kVectors];
        for (size_t j = 0; j < kVectors; ++j) {
            x[j] = load(at + j * kWidth);
            blob[j] = lengthOk(load(at + j * kWidth + RUVEDAZ_FORMAT_BK_MIX_BYTE),
                               load(at + j * kWidth + RUVEDAZ_FORMAT_BK_LENGTH_BYTE));
            brace[j] = splat(0);
        }
        for (size_t b = 0; b < braces.size; ++b) {
            const Vec v = splat(braces.values[b]);
            for (size_t j = 0; j < kVectors; ++j) brace[j] = either(brace[j], eq(x[j], v));
        }
        blobs[i / 64] = bits(blob);
        bracesOut[i / 64] = bits(brace);
    }
    if (i < count) {
        blobs[i / 64] = 0;
        bracesOut[i / 64] = 0;
        otherMasksTail(p, i, count, braces, blobs, bracesOut);
    }
}

#define RUVEDAZ_PREFILTER_DEFINE(family)                                                           \
    void seedMask_##family(const uint8_t *p, size_t count, uint64_t *seeds) {                      \
        seedWords(p, count, seeds);                                                                \
    }                                                                                              \
    void otherMasks_##family(const uint8_t *p, size_t count, const BraceSet &braces,               \
                             uint64_t *blobs, uint64_t *bracesOut) {                               \
        otherWords(p, count, braces, blobs, bracesOut);                                            \
    }
