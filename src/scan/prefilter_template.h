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
//   eq(a, b), both(a, b), exclusive(a, b)
//                          0xFF where the bytes are equal, a & b, a ^ b;
//   select(m, a, b)        a where m is 0xFF, b where it is 0;
//   lengthOk(a, b)         0xFF where a ^ b is an even 2 .. 16;
//   atMost(x, limit)       0xFF where x <= limit, unsigned;
//   low(x), high(x)        x & 15, x >> 4;
//   kShuffles              whether it has a byte shuffle, for:
//   table(t), lookup(t, i) the 16 bytes at t as a table, in every 16-byte
//                          lane, and its bytes at indexes i in 0 .. 15;
//   rotr3(x)               format::rotr3 of each byte: the key byte a blob
//                          header byte holds;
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
        const uint8_t *at = p + i;
        Vec m[kVectors];
        for (size_t j = 0; j < kVectors; ++j) {
            const uint8_t *b = at + j * kWidth;
            m[j] = both(both(eq(load(b + RUVEDAZ_FORMAT_SEED_TIME_LEN_BYTE), timeLen),
                             atMost(load(b + RUVEDAZ_FORMAT_SEED_WEEK_DAY), kSeedMaxWeekDay)),
                        both(atMost(load(b + RUVEDAZ_FORMAT_SEED_MONTH), kSeedMaxMonth),
                             atMost(load(b + RUVEDAZ_FORMAT_SEED_HOUR), kSeedMaxHour)));
        }
        seeds[i / 64] = bits(m);
    }
    if (i < count) {
        seeds[i / 64] = 0;
        seedMaskTail(p, i, count, seeds);
    }
}

// The blob test of kWidth offsets at once: the key length, then the first
// body byte against '{' encoded by the transform's own vector form under
// the key bytes 0 and 2 that the header holds (in its bytes 0 and 1, in
// byte 0 alone for a key of 2; see scan/prefilter.h).
RUVEDAZ_KERNEL_TARGET
inline Vec blobTest(const uint8_t *at) {
    const Vec mix = load(at + RUVEDAZ_FORMAT_BK_MIX_BYTE);
    const Vec len = load(at + RUVEDAZ_FORMAT_BK_LENGTH_BYTE);
    const Vec k0 = rotr3(load(at));
    const Vec k2 = select(eq(exclusive(mix, len), splat(2)), k0, rotr3(load(at + 1)));
    const Vec brace = ruvedaz::detail::combine<true>(splat('{'), k0, k2);
    return both(lengthOk(mix, len), eq(load(at + RUVEDAZ_FORMAT_BK_HEADER_LEN), brace));
}

// 0 where KeyStarts makes the offset a candidate (with kShuffles).
[[maybe_unused]] RUVEDAZ_KERNEL_TARGET inline Vec startTest(const uint8_t *at, const Vec *t) {
    const Vec x = load(at);
    const Vec y = load(at + 1);
    const Vec c = both(both(lookup(t[0], low(x)), lookup(t[1], high(x))),
                       both(lookup(t[2], low(y)), lookup(t[3], high(y))));
    return eq(c, splat(0));
}

template <bool kKeys>
RUVEDAZ_KERNEL_TARGET inline size_t otherWords(const uint8_t *p, size_t count,
                                               const KeyStarts &keys, uint64_t *blobs,
                                               uint64_t *starts) {
    constexpr size_t kVectors = 64 / kWidth;
    const Vec t[4] = {table(keys.lo0), table(keys.hi0), table(keys.lo1), table(keys.hi1)};
    size_t i = 0;
    for (; i + 64 <= count; i += 64) {
        const uint8_t *at = p + i;
        Vec blob[kVectors];
        for (size_t j = 0; j < kVectors; ++j) blob[j] = blobTest(at + j * kWidth);
        blobs[i / 64] = bits(blob);
        if constexpr (kKeys && !kShuffles) {
            starts[i / 64] = startWord(at, keys);
        } else if constexpr (kKeys) {
            Vec none[kVectors];
            for (size_t j = 0; j < kVectors; ++j) none[j] = startTest(at + j * kWidth, t);
            starts[i / 64] = ~bits(none);
        } else {
            starts[i / 64] = 0;
        }
    }
    return i;
}

RUVEDAZ_KERNEL_TARGET
inline void otherWords(const uint8_t *p, size_t count, const KeyStarts &keys, uint64_t *blobs,
                       uint64_t *starts) {
    const size_t i = keys.any ? otherWords<true>(p, count, keys, blobs, starts)
                              : otherWords<false>(p, count, keys, blobs, starts);
    if (i < count) {
        blobs[i / 64] = 0;
        starts[i / 64] = 0;
        otherMasksTail(p, i, count, keys, blobs, starts);
    }
}

#define RUVEDAZ_PREFILTER_DEFINE(family)                                                           \
    void seedMask_##family(const uint8_t *p, size_t count, uint64_t *seeds) {                      \
        seedWords(p, count, seeds);                                                                \
    }                                                                                              \
    void otherMasks_##family(const uint8_t *p, size_t count, const KeyStarts &keys,                \
                             uint64_t *blobs, uint64_t *starts) {                                  \
        otherWords(p, count, keys, blobs, starts);                                                 \
    }
