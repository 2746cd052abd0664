// SPDX-License-Identifier: MIT
// The stream transform on 32-byte vectors; see transform_pattern.h for how
// the key bytes are laid out so that each vector needs two loads of them.
#include "frame/cpu_features.h"
#include "stream/transform.h"
#include "stream/transform_pattern.h"
#include "stream/transform_vector.h"

#if RUVEDAZ_KERNELS_X86
#include <immintrin.h>

#include <array>
#include <cstring>
#include <utility>

namespace ruvedaz::detail {

namespace {

constexpr size_t kWidth = 32;
constexpr size_t kUnroll = 4;
constexpr size_t kStep = kWidth * kUnroll;
constexpr size_t kReach = kStep + 2;
// expandShortKey writes whole vectors of 16.
constexpr size_t kExpandSlack = 16;
static_assert(kStep <= pattern::kMaxStep);

template <bool kEncode>
RUVEDAZ_TARGET("avx2")
inline void vectorPair(uint8_t *out, const uint8_t *in, const uint8_t *ra, const uint8_t *rb) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(ra));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rb));
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
    const __m256i y = combine<kEncode>(x, a, b);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), y);
}
template <bool kEncode>
RUVEDAZ_TARGET("avx2")
inline void vector(uint8_t *out, const uint8_t *in, const uint8_t *r) {
    vectorPair<kEncode>(out, in, r, r + 2);
}

// The first h bytes of a run, h < 32, with one vector whose other bytes
// keep the input's values; see pattern::misalignment.
template <bool kEncode>
RUVEDAZ_TARGET("avx2")
inline void head(uint8_t *out, const uint8_t *in, const uint8_t *r, size_t h) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r + 2));
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
    const __m256i y = combine<kEncode>(x, a, b);
    const __m256i first =
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(kFirstBytes.bytes + kWidth - h));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_blendv_epi8(x, y, first));
}

// Indexes below 2n back below n.
RUVEDAZ_TARGET("avx2")
inline __m128i reduceBelow(__m128i idx, __m128i n, __m128i nMinus1) {
    return _mm_sub_epi8(idx, _mm_and_si128(_mm_cmpgt_epi8(idx, nMinus1), n));
}

// R[0 .. total) for keys of up to 16 bytes: shuffles of the key by indexes
// j mod n, sixteen at a time; much cheaper than the copies of
// pattern::expandKey at the sizes of short messages. Writes total rounded
// up to 16.
RUVEDAZ_TARGET("avx2")
void expandShortKey(uint8_t *r, const uint8_t *key, uint32_t n, size_t total) {
    alignas(16) uint8_t padded[16] = {};
    for (uint32_t j = 0; j < n; ++j) padded[j] = key[j];
    const __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i *>(padded));
    const __m128i nv = _mm_set1_epi8(static_cast<char>(n));
    const __m128i below = _mm_set1_epi8(static_cast<char>(n - 1));
    __m128i idx = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (uint32_t t = n; t < 16; t += n) idx = reduceBelow(idx, nv, below);
    uint32_t step = 16;
    while (step >= n) step -= n;
    const __m128i advance = _mm_set1_epi8(static_cast<char>(step));
    for (size_t o = 0; o < total; o += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(r + o), _mm_shuffle_epi8(bytes, idx));
        idx = reduceBelow(_mm_add_epi8(idx, advance), nv, below);
    }
}

RUVEDAZ_TARGET("avx2")
inline void expandPattern(uint8_t *r, const uint8_t *key, uint32_t n, size_t total) {
    if (n <= 16)
        expandShortKey(r, key, n, total);
    else
        pattern::expandKey(r, key, n, total);
}

// A step reads the pattern once: four vectors a, and each b, two bytes on,
// is a byte shift across the a after it; only the last b has a load of its
// own, so that a step reads no more pattern bytes than four plain vectors.
// Half of the unaligned pattern loads cross a cache line, and with two of
// them per vector those cost more than the shifts.
RUVEDAZ_TARGET("avx2")
inline __m256i twoOn(__m256i a, __m256i next) {
    return _mm256_alignr_epi8(_mm256_permute2x128_si256(a, next, 0x21), a, 2);
}

// An aligned non-temporal store, or an ordinary one.
template <bool kStream> RUVEDAZ_TARGET("avx2") inline void store(__m256i *p, __m256i v) {
    if (kStream)
        _mm256_stream_si256(p, v);
    else
        _mm256_storeu_si256(p, v);
}

template <bool kEncode, bool kBackward, bool kStream = false>
RUVEDAZ_TARGET("avx2")
inline void stepOnce(uint8_t *out, const uint8_t *in, const uint8_t *r) {
    const auto *rv = reinterpret_cast<const __m256i *>(r);
    const __m256i a0 = _mm256_loadu_si256(rv);
    const __m256i a1 = _mm256_loadu_si256(rv + 1);
    const __m256i a2 = _mm256_loadu_si256(rv + 2);
    const __m256i a3 = _mm256_loadu_si256(rv + 3);
    const __m256i b3 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r + 3 * kWidth + 2));
    const auto *iv = reinterpret_cast<const __m256i *>(in);
    const __m256i x0 = _mm256_loadu_si256(iv);
    const __m256i x1 = _mm256_loadu_si256(iv + 1);
    const __m256i x2 = _mm256_loadu_si256(iv + 2);
    const __m256i x3 = _mm256_loadu_si256(iv + 3);
    auto *ov = reinterpret_cast<__m256i *>(out);
    const __m256i y0 = kEncode ? _mm256_xor_si256(_mm256_add_epi8(x0, twoOn(a0, a1)), a0)
                               : _mm256_sub_epi8(_mm256_xor_si256(x0, a0), twoOn(a0, a1));
    const __m256i y1 = kEncode ? _mm256_xor_si256(_mm256_add_epi8(x1, twoOn(a1, a2)), a1)
                               : _mm256_sub_epi8(_mm256_xor_si256(x1, a1), twoOn(a1, a2));
    const __m256i y2 = kEncode ? _mm256_xor_si256(_mm256_add_epi8(x2, twoOn(a2, a3)), a2)
                               : _mm256_sub_epi8(_mm256_xor_si256(x2, a2), twoOn(a2, a3));
    const __m256i y3 = kEncode ? _mm256_xor_si256(_mm256_add_epi8(x3, b3), a3)
                               : _mm256_sub_epi8(_mm256_xor_si256(x3, a3), b3);
    if (kBackward) {
        _mm256_storeu_si256(ov + 3, y3);
        _mm256_storeu_si256(ov + 2, y2);
        _mm256_storeu_si256(ov + 1, y1);
        _mm256_storeu_si256(ov, y0);
    } else {
        store<kStream>(ov, y0);
        store<kStream>(ov + 1, y1);
        store<kStream>(ov + 2, y2);
        store<kStream>(ov + 3, y3);
    }
}
template <bool kEncode>
RUVEDAZ_TARGET("avx2")
inline void step(uint8_t *out, const uint8_t *in, const uint8_t *r) {
    stepOnce<kEncode, false>(out, in, r);
}
template <bool kEncode>
RUVEDAZ_TARGET("avx2")
inline void stepBackward(uint8_t *out, const uint8_t *in, const uint8_t *r) {
    stepOnce<kEncode, true>(out, in, r);
}

template <bool kEncode>
RUVEDAZ_TARGET("avx2")
inline void stepStream(uint8_t *out, const uint8_t *in, const uint8_t *r) {
    stepOnce<kEncode, false, true>(out, in, r);
}
RUVEDAZ_TARGET("avx2") inline void streamFence() { _mm_sfence(); }

#define RUVEDAZ_KERNEL_STEPS
#define RUVEDAZ_KERNEL_STREAMS
#define RUVEDAZ_KERNEL_PAIRS
#define RUVEDAZ_KERNEL_TARGET RUVEDAZ_TARGET("avx2")
#include "stream/transform_template.h"

// Keys of up to 16 bytes, held in registers: the key is loaded once, without
// reading past its n bytes, and every vector of the pattern is a byte shuffle
// of it. A 16-byte lane of the pattern holds every key byte, so the pattern
// s bytes further on is the same lane shuffled by (s + j) mod n: advancing
// costs one shuffle per operand and vector, and no stack buffer is written.
// Three vectors: a whole number of periods of every key length that divides
// it (1, 2, 3, 4, 6, 8, 12 and 16, the 12-byte derived key among them).
constexpr size_t kPeriodBytes = 3 * 32;
// Bit n set for those key lengths: a test instead of a division per call.
constexpr uint32_t makePeriodKeys() {
    uint32_t bits = 0;
    for (uint32_t n = 1; n <= kShortKeyMax; ++n)
        if (kPeriodBytes % n == 0) bits |= 1U << n;
    return bits;
}
constexpr uint32_t kPeriodKeys = makePeriodKeys();

// For n = 1..16: pos[t], where key byte t mod n sits in loadShortKey's
// vector, for t up to a start of 46 (a key position and a misalignment)
// and the three vectors and two bytes after it; rot[32 + s + j] = (s + j)
// mod n for j below 16 and shifts s from -32 to 63.
constexpr size_t kPosSpan = 46 + kPeriodBytes + 2;
struct ShortKeyTables {
    uint8_t pos[kShortKeyMax + 1][(kPosSpan + 15) / 16 * 16];
    uint8_t rot[kShortKeyMax + 1][32 + 64 + 16];
};
constexpr uint32_t loadWidth(uint32_t n) { return n >= 8 ? 8 : n >= 4 ? 4 : n >= 2 ? 2 : 1; }
constexpr ShortKeyTables makeShortKeyTables() {
    ShortKeyTables t{};
    for (uint32_t n = 1; n <= kShortKeyMax; ++n) {
        const uint32_t w = loadWidth(n);
        for (uint32_t j = 0; j < sizeof t.pos[n]; ++j) {
            const uint32_t i = j % n;
            t.pos[n][j] = static_cast<uint8_t>(i < w ? i : i + 2 * w - n);
        }
        for (uint32_t j = 0; j < 32 + 64 + 16; ++j)
            t.rot[n][j] = static_cast<uint8_t>((j + 32 * n - 32) % n);
    }
    return t;
}
constexpr ShortKeyTables kShortKey = makeShortKeyTables();

inline uint64_t loadBytes(const uint8_t *p, uint32_t w) {
    uint64_t v = 0;
    switch (w) {
    case 8: std::memcpy(&v, p, 8); break;
    case 4: {
        uint32_t u = 0;
        std::memcpy(&u, p, 4);
        v = u;
        break;
    }
    case 2: {
        uint16_t u = 0;
        std::memcpy(&u, p, 2);
        v = u;
        break;
    }
    default: v = *p; break;
    }
    return v;
}

// The first w and the last w bytes of the key, w the widest of 8, 4, 2, 1
// within n, side by side: every key byte is among them.
RUVEDAZ_TARGET("avx2")
inline __m128i loadShortKey(const uint8_t *key, uint32_t n) {
    const uint32_t w = loadWidth(n);
    const uint64_t lo = loadBytes(key, w);
    const uint64_t hi = loadBytes(key + n - w, w);
    if (w == 8) return _mm_set_epi64x(static_cast<int64_t>(hi), static_cast<int64_t>(lo));
    return _mm_set_epi64x(0, static_cast<int64_t>(lo | hi << (8 * w)));
}

RUVEDAZ_TARGET("avx2")
inline __m128i load128(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
RUVEDAZ_TARGET("avx2")
inline __m256i load256(const uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
RUVEDAZ_TARGET("avx2")
inline __m256i shift256(__m256i pattern, const uint8_t *rot, ptrdiff_t s) {
    return _mm256_shuffle_epi8(pattern, _mm256_broadcastsi128_si256(load128(rot + 32 + s)));
}
RUVEDAZ_TARGET("avx2")
inline __m128i shift128(__m128i pattern, const uint8_t *rot, ptrdiff_t s) {
    return _mm_shuffle_epi8(pattern, load128(rot + 32 + s));
}

RUVEDAZ_TARGET("avx2")
inline __m128i piece(const uint8_t *p) {
    int32_t v = 0;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

// Under 4 bytes, byte by byte from the key itself: (k + j) mod n from the
// table of shifts, and no copy of the key on the stack, which would give its
// caller a stack frame.
template <bool kEncode>
RUVEDAZ_TARGET("avx2")
inline uint32_t tinyRunFromKey(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key,
                               uint32_t n, uint32_t k0) {
    const uint8_t *at = kShortKey.rot[n] + 32 + k0;
    for (size_t j = 0; j < len; ++j) {
        const uint8_t a = key[at[j]];
        const uint8_t b = key[at[j + 2]];
        out[j] = kEncode ? static_cast<uint8_t>(static_cast<uint8_t>(in[j] + b) ^ a)
                         : static_cast<uint8_t>((in[j] ^ a) - b);
    }
    return pattern::positionAfterShortKey(k0, len, n);
}

// The same out of line, for the kernels' entry points: the loop's registers
// would give them a stack frame.
template <bool kEncode>
[[gnu::noinline]] RUVEDAZ_TARGET("avx2") uint32_t
    tinyRun(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key, uint32_t n,
            uint32_t k0) {
    return tinyRunFromKey<kEncode>(out, in, len, key, n, k0);
}

// From 4 to 31 bytes: two pieces of the widest size that fits, at the start and
// at the end of the run, overlapping in the middle; both are loaded before
// either is stored, so in place they see the input's own bytes.
template <bool kEncode>
[[gnu::always_inline]] RUVEDAZ_TARGET("avx2") inline void shortRun(uint8_t *out, const uint8_t *in,
                                                                   size_t len, __m128i kv,
                                                                   const uint8_t *pos,
                                                                   const uint8_t *rot) {
    if (len >= 16) {
        const __m128i a = _mm_shuffle_epi8(kv, load128(pos));
        const __m128i b = _mm_shuffle_epi8(kv, load128(pos + 2));
        const auto s = static_cast<ptrdiff_t>(len - 16);
        const __m128i x0 = load128(in);
        const __m128i x1 = load128(in + s);
        const __m128i y0 = combine<kEncode>(x0, a, b);
        const __m128i y1 = combine<kEncode>(x1, shift128(a, rot, s), shift128(b, rot, s));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), y0);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + s), y1);
    } else if (len >= 8) {
        const size_t s = len - 8;
        const __m128i ia =
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(pos)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i *>(pos + s)));
        const __m128i ib =
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(pos + 2)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i *>(pos + s + 2)));
        const __m128i x =
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(in)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i *>(in + s)));
        const __m128i y = combine<kEncode>(x, _mm_shuffle_epi8(kv, ia), _mm_shuffle_epi8(kv, ib));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out), y);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + s), _mm_unpackhi_epi64(y, y));
    } else {
        const size_t s = len - 4;
        const __m128i ia = _mm_unpacklo_epi32(piece(pos), piece(pos + s));
        const __m128i ib = _mm_unpacklo_epi32(piece(pos + 2), piece(pos + s + 2));
        const __m128i x = _mm_unpacklo_epi32(piece(in), piece(in + s));
        const __m128i y = combine<kEncode>(x, _mm_shuffle_epi8(kv, ia), _mm_shuffle_epi8(kv, ib));
        const auto y0 = static_cast<uint32_t>(_mm_cvtsi128_si32(y));
        const auto y1 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(y, 4)));
        std::memcpy(out, &y0, 4);
        std::memcpy(out + s, &y1, 4);
    }
}

// One vector: each is loaded before it is stored, and no two overlap, which
// keeps runs in place intact; the load folds into the first operation.
template <bool kEncode>
RUVEDAZ_TARGET("avx2")
inline void put(uint8_t *out, const uint8_t *in, __m256i a, __m256i b) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), combine<kEncode>(load256(in), a, b));
}

// The vector at byte x of a run, its pattern looked up afresh.
template <bool kEncode>
RUVEDAZ_TARGET("avx2")
inline void shortKeyVectorAt(uint8_t *out, const uint8_t *in, size_t x, __m256i kk, uint32_t n,
                             uint32_t k0) {
    const uint8_t *p = kShortKey.pos[n] + pattern::positionAfterShortKey(k0, x, n);
    const __m256i a = _mm256_shuffle_epi8(kk, load256(p));
    const __m256i b = _mm256_shuffle_epi8(kk, load256(p + 2));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x),
                        combine<kEncode>(load256(in + x), a, b));
}

// A run that pattern::runsBackward picks, so never in place: the
// aligned vectors go from the last to the first. The unaligned first and last
// vectors are written first, whole; the aligned ones then write some of
// their bytes again, with the same values.
template <bool kEncode>
RUVEDAZ_TARGET("avx2")
void runShortKeyBackward(uint8_t *out, const uint8_t *in, size_t len, __m256i kk, uint32_t n,
                         uint32_t k0) {
    const uint8_t *pos = kShortKey.pos[n];
    const uint8_t *rot = kShortKey.rot[n];
    const size_t h = pattern::misalignment(out, kWidth);
    shortKeyVectorAt<kEncode>(out, in, 0, kk, n, k0);
    shortKeyVectorAt<kEncode>(out, in, len - kWidth, kk, n, k0);
    const size_t vectors = (len - h) / kWidth;
    const __m256i advance = _mm256_broadcastsi128_si256(load128(rot + 32 + kWidth));
    if (((kPeriodKeys >> n) & 1U) != 0) {
        const size_t groups = vectors / 3;
        for (size_t x = h + groups * kPeriodBytes; x + kWidth <= len; x += kWidth)
            shortKeyVectorAt<kEncode>(out, in, x, kk, n, k0);
        const uint8_t *p = pos + pattern::positionAfterShortKey(k0, h, n);
        const __m256i a = _mm256_shuffle_epi8(kk, load256(p));
        const __m256i b = _mm256_shuffle_epi8(kk, load256(p + 2));
        const __m256i a1 = _mm256_shuffle_epi8(a, advance);
        const __m256i b1 = _mm256_shuffle_epi8(b, advance);
        const __m256i a2 = _mm256_shuffle_epi8(a1, advance);
        const __m256i b2 = _mm256_shuffle_epi8(b1, advance);
        size_t i = h + groups * kPeriodBytes;
        if (groups % 2 != 0) {
            i -= kPeriodBytes;
            put<kEncode>(out + i + 2 * kWidth, in + i + 2 * kWidth, a2, b2);
            put<kEncode>(out + i + kWidth, in + i + kWidth, a1, b1);
            put<kEncode>(out + i, in + i, a, b);
        }
        while (i != h) {
            i -= 2 * kPeriodBytes;
            put<kEncode>(out + i + 5 * kWidth, in + i + 5 * kWidth, a2, b2);
            put<kEncode>(out + i + 4 * kWidth, in + i + 4 * kWidth, a1, b1);
            put<kEncode>(out + i + 3 * kWidth, in + i + 3 * kWidth, a, b);
            put<kEncode>(out + i + 2 * kWidth, in + i + 2 * kWidth, a2, b2);
            put<kEncode>(out + i + kWidth, in + i + kWidth, a1, b1);
            put<kEncode>(out + i, in + i, a, b);
        }
        return;
    }
    const size_t pairs = vectors / 2;
    if (vectors % 2 != 0) shortKeyVectorAt<kEncode>(out, in, h + pairs * 2 * kWidth, kk, n, k0);
    if (pairs == 0) return;
    // Back by two vectors: a shift by -64 mod n, within the table's range.
    const auto back =
        static_cast<ptrdiff_t>(pattern::positionAfterShortKey(0, 2 * kWidth * (n - 1), n));
    const __m256i retreat = _mm256_broadcastsi128_si256(load128(rot + 32 + back));
    size_t i = h + (pairs - 1) * 2 * kWidth;
    const uint8_t *p = pos + pattern::positionAfterShortKey(k0, i, n);
    __m256i a = _mm256_shuffle_epi8(kk, load256(p));
    __m256i b = _mm256_shuffle_epi8(kk, load256(p + 2));
    for (;;) {
        const __m256i a1 = _mm256_shuffle_epi8(a, advance);
        const __m256i b1 = _mm256_shuffle_epi8(b, advance);
        const __m256i x0 = load256(in + i);
        const __m256i x1 = load256(in + i + kWidth);
        _mm256_store_si256(reinterpret_cast<__m256i *>(out + i + kWidth),
                           combine<kEncode>(x1, a1, b1));
        _mm256_store_si256(reinterpret_cast<__m256i *>(out + i), combine<kEncode>(x0, a, b));
        if (i == h) break;
        i -= 2 * kWidth;
        a = _mm256_shuffle_epi8(a, retreat);
        b = _mm256_shuffle_epi8(b, retreat);
    }
}

// Byte i on of a run of at least one vector, for key lengths whose pattern
// repeats after three vectors; p is the key's row of kShortKey.pos at the
// key position of byte i. The three vectors of the pattern are shuffles of
// the key from the table, independent of each other: shuffling one from the
// one before made a chain of four that a short run waits for. The run's
// last vector is loaded before anything is stored: in place, the stores
// before it overwrite part of it.
template <bool kEncode>
RUVEDAZ_TARGET("avx2")
inline void repeatingFrom(uint8_t *out, const uint8_t *in, size_t len, size_t i, __m256i kk,
                          const uint8_t *p, uint32_t n) {
    const __m256i last = load256(in + len - kWidth);
    const __m256i a = _mm256_shuffle_epi8(kk, load256(p));
    const __m256i b = _mm256_shuffle_epi8(kk, load256(p + 2));
    const __m256i a1 = _mm256_shuffle_epi8(kk, load256(p + kWidth));
    const __m256i b1 = _mm256_shuffle_epi8(kk, load256(p + kWidth + 2));
    const __m256i a2 = _mm256_shuffle_epi8(kk, load256(p + 2 * kWidth));
    const __m256i b2 = _mm256_shuffle_epi8(kk, load256(p + 2 * kWidth + 2));
    for (; i + 2 * kPeriodBytes <= len; i += 2 * kPeriodBytes) {
        put<kEncode>(out + i, in + i, a, b);
        put<kEncode>(out + i + kWidth, in + i + kWidth, a1, b1);
        put<kEncode>(out + i + 2 * kWidth, in + i + 2 * kWidth, a2, b2);
        put<kEncode>(out + i + 3 * kWidth, in + i + 3 * kWidth, a, b);
        put<kEncode>(out + i + 4 * kWidth, in + i + 4 * kWidth, a1, b1);
        put<kEncode>(out + i + 5 * kWidth, in + i + 5 * kWidth, a2, b2);
    }
    if (i + kPeriodBytes <= len) {
        put<kEncode>(out + i, in + i, a, b);
        put<kEncode>(out + i + kWidth, in + i + kWidth, a1, b1);
        put<kEncode>(out + i + 2 * kWidth, in + i + 2 * kWidth, a2, b2);
        i += kPeriodBytes;
    }
    const size_t rest = len - i;
    if (rest >= kWidth) {
        const __m256i x0 = load256(in + i);
        if (rest >= 2 * kWidth) {
            const __m256i x1 = load256(in + i + kWidth);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i + kWidth),
                                combine<kEncode>(x1, a1, b1));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), combine<kEncode>(x0, a, b));
    }
    if (rest % kWidth != 0) {
        const uint8_t *rot = kShortKey.rot[n];
        const auto s = static_cast<ptrdiff_t>(rest) - static_cast<ptrdiff_t>(kWidth);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + len - kWidth),
                            combine<kEncode>(last, shift256(a, rot, s), shift256(b, rot, s)));
    }
}

// The same for the other key lengths: each pair of vectors shifts the
// pattern on. With kStream, out + i aligned, the pairs are stored around the
// caches; the last vector was loaded before, so in place it is still the
// input's.
template <bool kEncode, bool kStream = false>
RUVEDAZ_TARGET("avx2")
inline void shiftingFrom(uint8_t *out, const uint8_t *in, size_t len, size_t i, __m256i a,
                         __m256i b, uint32_t n) {
    const uint8_t *rot = kShortKey.rot[n];
    const __m256i last = load256(in + len - kWidth);
    const __m256i advance = _mm256_broadcastsi128_si256(load128(rot + 32 + kWidth));
    for (; len - i >= 2 * kWidth; i += 2 * kWidth) {
        const __m256i a1 = _mm256_shuffle_epi8(a, advance);
        const __m256i b1 = _mm256_shuffle_epi8(b, advance);
        const __m256i x0 = load256(in + i);
        const __m256i x1 = load256(in + i + kWidth);
        auto *ov = reinterpret_cast<__m256i *>(out + i);
        store<kStream>(ov, combine<kEncode>(x0, a, b));
        store<kStream>(ov + 1, combine<kEncode>(x1, a1, b1));
        a = _mm256_shuffle_epi8(a1, advance);
        b = _mm256_shuffle_epi8(b1, advance);
    }
    if (kStream) _mm_sfence();
    if (len - i >= kWidth) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i),
                            combine<kEncode>(load256(in + i), a, b));
        i += kWidth;
        a = _mm256_shuffle_epi8(a, advance);
        b = _mm256_shuffle_epi8(b, advance);
    }
    if (i != len) {
        // The last 32 bytes again, from the input loaded at the start; the
        // pattern goes back by the bytes already done.
        const auto s = static_cast<ptrdiff_t>(len - i) - static_cast<ptrdiff_t>(kWidth);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + len - kWidth),
                            combine<kEncode>(last, shift256(a, rot, s), shift256(b, rot, s)));
    }
}

// Runs from 32 to 511 bytes for the key lengths of shiftingFrom; out of line,
// which spares the others a stack frame.
template <bool kEncode>
[[gnu::noinline]] RUVEDAZ_TARGET("avx2") uint32_t
    runShifting(uint8_t *out, const uint8_t *in, size_t len, __m128i kv, uint32_t n, uint32_t k0) {
    const __m256i kk = _mm256_broadcastsi128_si256(kv);
    const uint8_t *pos = kShortKey.pos[n] + k0;
    shiftingFrom<kEncode>(out, in, len, 0, _mm256_shuffle_epi8(kk, load256(pos)),
                          _mm256_shuffle_epi8(kk, load256(pos + 2)), n);
    return pattern::positionAfterShortKey(k0, len, n);
}

// Runs of at least kAlignMinLen bytes: backward, or with the stores aligned.
// Out of line, so that shorter runs do not pay for its registers.
template <bool kEncode>
[[gnu::noinline]] RUVEDAZ_TARGET("avx2") uint32_t
    runShortKeyLong(uint8_t *out, const uint8_t *in, size_t len, __m128i kv, uint32_t n,
                    uint32_t k0) {
    const __m256i kk = _mm256_broadcastsi128_si256(kv);
    if (pattern::runsBackward(out, in, len)) {
        runShortKeyBackward<kEncode>(out, in, len, kk, n, k0);
        return pattern::positionAfterShortKey(k0, len, n);
    }
    const uint8_t *pos = kShortKey.pos[n] + k0;
    const size_t i = pattern::misalignment(out, kWidth);
    if (i != 0) {
        const __m256i x = load256(in);
        const __m256i first = load256(kFirstBytes.bytes + kWidth - i);
        const __m256i y = combine<kEncode>(x, _mm256_shuffle_epi8(kk, load256(pos)),
                                           _mm256_shuffle_epi8(kk, load256(pos + 2)));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_blendv_epi8(x, y, first));
    }
    // Around the caches, the shifting loop serves every key length: memory
    // sets the pace, not the shuffles.
    const bool streams = pattern::streamsStores(len);
    if (((kPeriodKeys >> n) & 1U) != 0 && !streams) {
        repeatingFrom<kEncode>(out, in, len, i, kk, pos + i, n);
    } else {
        const __m256i a = _mm256_shuffle_epi8(kk, load256(pos + i));
        const __m256i b = _mm256_shuffle_epi8(kk, load256(pos + i + 2));
        if (streams)
            shiftingFrom<kEncode, true>(out, in, len, i, a, b, n);
        else
            shiftingFrom<kEncode>(out, in, len, i, a, b, n);
    }
    return pattern::positionAfterShortKey(k0, len, n);
}

// The runs that need no call out of line: keys of up to 16 bytes, 4 to 511
// bytes, and from one vector on only the key lengths of repeatingFrom.
inline bool runsInline(size_t len, uint32_t n) {
    return n <= kShortKeyMax && len - 4 < pattern::kAlignMinLen - 4 &&
           (len < kWidth || ((kPeriodKeys >> n) & 1U) != 0);
}

template <bool kEncode>
[[gnu::always_inline]] RUVEDAZ_TARGET("avx2") inline void runInline(uint8_t *out, const uint8_t *in,
                                                                    size_t len, __m128i kv,
                                                                    uint32_t n, uint32_t k0) {
    const uint8_t *pos = kShortKey.pos[n] + k0;
    if (len < kWidth) {
        shortRun<kEncode>(out, in, len, kv, pos, kShortKey.rot[n]);
    } else {
        repeatingFrom<kEncode>(out, in, len, 0, _mm256_broadcastsi128_si256(kv), pos, n);
    }
}

template <bool kEncode>
[[gnu::always_inline]] RUVEDAZ_TARGET("avx2") inline uint32_t
    runShortKey(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key, uint32_t n,
                uint32_t k0) {
    const __m128i kv = loadShortKey(key, n);
    if (len >= pattern::kAlignMinLen) return runShortKeyLong<kEncode>(out, in, len, kv, n, k0);
    if (len < 4) return tinyRun<kEncode>(out, in, len, key, n, k0);
    if (len >= kWidth && ((kPeriodKeys >> n) & 1U) == 0)
        return runShifting<kEncode>(out, in, len, kv, n, k0);
    runInline<kEncode>(out, in, len, kv, n, k0);
    return pattern::positionAfterShortKey(k0, len, n);
}

// The encoder's runs that runsInline admits, as a kernel of transform.h;
// the position it returns goes unused, and so is not computed.
RUVEDAZ_TARGET("avx2")
inline uint32_t encodeInline(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key,
                             uint32_t n, uint32_t k) {
    runInline<true>(out, in, len, loadShortKey(key, n), n, k);
    return 0;
}

} // namespace

RUVEDAZ_TARGET("avx2")
uint32_t streamEncode_avx2(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key,
                           uint32_t n, uint32_t k) {
    if (n <= kShortKeyMax) return runShortKey<true>(out, in, len, key, n, k);
    return run<true>(out, in, len, key, n, k);
}

RUVEDAZ_TARGET("avx2")
uint32_t streamDecode_avx2(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *key,
                           uint32_t n, uint32_t k) {
    if (n <= kShortKeyMax) return runShortKey<false>(out, in, len, key, n, k);
    return run<false>(out, in, len, key, n, k);
}

namespace {

// Runs that call out of line go through the whole kernel, which finishes
// there, so that the inlined ones need no stack frame.
[[gnu::noinline]] uint8_t *encodeOutOfLine(uint8_t *out, const uint8_t *in, size_t len,
                                           int32_t *outLen, const uint8_t *key, uint32_t n) {
    return encodeFinishing(out, in, len, outLen, key, n, streamEncode_avx2);
}

// The exported decoder's last step for a key of N <= 16 bytes, one copy per
// key length, so that every choice that depends on it is made at compile
// time (the table addresses, the widths of the key loads, whether the
// pattern repeats). The runs that runsInline admits go inline; the others,
// whose byte loop or call would give the step a stack frame, out of line,
// each finished there.
template <uint32_t N>
RUVEDAZ_TARGET("avx2")
inline uint32_t decodeShortKeyRunInline(uint8_t *out, const uint8_t *in, size_t len,
                                        const uint8_t *key, uint32_t /*n*/, uint32_t k0) {
    runInline<false>(out, in, len, loadShortKey(key, N), N, k0);
    return pattern::positionAfterShortKey(k0, len, N);
}

template <uint32_t N>
RUVEDAZ_TARGET("avx2")
inline uint32_t decodeShortKeyRunOutOfLine(uint8_t *out, const uint8_t *in, size_t len,
                                           const uint8_t *key, uint32_t /*n*/, uint32_t k0) {
    if (len < 4) return tinyRunFromKey<false>(out, in, len, key, N, k0);
    return runShifting<false>(out, in, len, loadShortKey(key, N), N, k0);
}

template <uint32_t N>
[[gnu::noinline]] RUVEDAZ_TARGET("avx2") uint8_t *decodeShortKeyOutOfLine(
    uint8_t *out, const uint8_t *in, size_t len, int32_t *outLen, const uint8_t *key,
    int32_t *keyPos) {
    return decodeFinishing(out, in, len, outLen, key, N, keyPos, decodeShortKeyRunOutOfLine<N>);
}

template <uint32_t N>
RUVEDAZ_TARGET("avx2")
uint8_t *decodeShortKey(uint8_t *out, const uint8_t *in, size_t len, int32_t *outLen,
                        const uint8_t *key, int32_t *keyPos) {
    if (!runsInline(len, N)) return decodeShortKeyOutOfLine<N>(out, in, len, outLen, key, keyPos);
    return decodeFinishing(out, in, len, outLen, key, N, keyPos, decodeShortKeyRunInline<N>);
}

// Entry n - 1 for a key of n bytes.
template <size_t... I>
constexpr std::array<ShortKeyDecoder, sizeof...(I)>
makeShortKeyDecoders(std::index_sequence<I...> /*lengths*/) {
    return {&decodeShortKey<static_cast<uint32_t>(I + 1)>...};
}

// Runs of kAlignMinLen bytes and more with a key of up to kShortKeyMax
// bytes, which a copy per key length would not speed up.
RUVEDAZ_TARGET("avx2")
inline uint32_t runShortKeyLongFromKey(uint8_t *out, const uint8_t *in, size_t len,
                                       const uint8_t *key, uint32_t n, uint32_t k0) {
    return runShortKeyLong<false>(out, in, len, loadShortKey(key, n), n, k0);
}
[[gnu::noinline]] RUVEDAZ_TARGET("avx2") uint8_t *decodeShortKeyLong(uint8_t *out,
                                                                     const uint8_t *in, size_t len,
                                                                     int32_t *outLen,
                                                                     const uint8_t *key, uint32_t n,
                                                                     int32_t *keyPos) {
    return decodeFinishing(out, in, len, outLen, key, n, keyPos, runShortKeyLongFromKey);
}

// Longer keys: the kernel's own runs, finished here.
[[gnu::noinline]] RUVEDAZ_TARGET("avx2") uint8_t *decodeLongKey(uint8_t *out, const uint8_t *in,
                                                                size_t len, int32_t *outLen,
                                                                const uint8_t *key, uint32_t n,
                                                                int32_t *keyPos) {
    return decodeFinishing(out, in, len, outLen, key, n, keyPos, run<false>);
}

} // namespace

RUVEDAZ_TARGET("avx2")
uint8_t *decodeInto_avx2(uint8_t *out, const uint8_t *in, size_t len, int32_t *outLen,
                         const uint8_t *key, uint32_t n, int32_t *keyPos) {
    if (n <= kShortKeyMax) return decodeShortKeyLong(out, in, len, outLen, key, n, keyPos);
    return decodeLongKey(out, in, len, outLen, key, n, keyPos);
}

constinit const std::array<ShortKeyDecoder, kShortKeyMax> kShortKeyDecoders_avx2 =
    makeShortKeyDecoders(std::make_index_sequence<kShortKeyMax>{});

RUVEDAZ_TARGET("avx2")
uint8_t *encodeInto_avx2(uint8_t *out, const uint8_t *in, size_t len, int32_t *outLen,
                         const uint8_t *key, uint32_t n) {
    if (!runsInline(len, n)) return encodeOutOfLine(out, in, len, outLen, key, n);
    return encodeFinishing(out, in, len, outLen, key, n, encodeInline);
}

} // namespace ruvedaz::detail

#endif
