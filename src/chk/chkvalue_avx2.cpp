// SPDX-License-Identifier: MIT
// Check value on 32-byte vectors.
//
// The plain loop is add, add, multiply, subtract over the counted bytes, with
// a branch per byte on the skipped quotes and on the phase. Two observations
// remove both and break the serial chain:
// - Skipping is compaction: the counted bytes, written one after the other,
//   are in phase 0, 1, 2, 3 by their index mod 4.
// - Four counted bytes c0..c3 make the affine map
//     v -> ((v + c0 + c1) * c2) - c3 = c2 * v + ((c0 + c1) * c2 - c3),
//   and affine maps compose: (m1, a1) after (m0, a0) is (m1 m0, m1 a0 + a1).
// Both steps are vector work here:
// - compaction: a compare gives the mask of counted bytes, and each
//   16-byte half is packed by a byte shuffle whose indexes come from a
//   256-entry table per 8-byte quarter and a small table that closes the gap
//   between the quarters;
// - folding: one 32-bit lane per group, the map's parts come from
//   multiply-adds of the lane's bytes, and the eight maps of a vector are
//   composed pairwise in three levels; only the composed map of the vector
//   enters the serial chain, one multiply and one add per 32 counted bytes.
#include "chk/chkvalue.h"
#include "frame/cpu_features.h"
#include "frame/vector_masks.h"

#if RUVEDAZ_KERNELS_X86
#include <immintrin.h>

#include <array>
#include <bit>
#include <cstring>

namespace ruvedaz::detail {

namespace {

constexpr size_t kWidth = 32;

// Counted bytes wait in a stack buffer of about this size to be folded.
constexpr size_t kChunk = 1024;

// Groups (0, 0, 1, 0) are the identity map, and a partial group completed
// with the same bytes is the map of its counted bytes alone: (c0, 0, 1, 0)
// adds c0, (c0, c1, c2, 0) is (c2, (c0 + c1) c2). Loaded at r mod 4, the
// padding that continues the phase after r counted bytes.
constexpr std::array<uint8_t, 36> makeIdentityPad() {
    std::array<uint8_t, 36> pad{};
    for (size_t i = 0; i < pad.size(); ++i) pad[i] = i % 4 == 2 ? 1 : 0;
    return pad;
}
constexpr std::array<uint8_t, 36> kIdentityPad = makeIdentityPad();

RUVEDAZ_TARGET("avx2,popcnt")
inline __m256i firstBytes(size_t r) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(kFirstBytes.bytes + 32 - r));
}

// 0xFF where x holds a skipped byte.
RUVEDAZ_TARGET("avx2,popcnt")
inline __m256i skippedBytes(__m256i x) {
    return _mm256_or_si256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8('"')),
                           _mm256_cmpeq_epi8(x, _mm256_set1_epi8('\'')));
}

RUVEDAZ_TARGET("avx2,popcnt")
inline __m256i load(const uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// The last vector of text[.. end), i < end <= i + 32, with the bytes before
// i, done already, turned into quotes, which are skipped.
RUVEDAZ_TARGET("avx2,popcnt")
inline __m256i lastVector(const uint8_t *text, size_t i, size_t end) {
    return _mm256_blendv_epi8(load(text + end - kWidth), _mm256_set1_epi8('"'),
                              firstBytes(kWidth - (end - i)));
}

// For each mask of kept bytes in an 8-byte quarter, the shuffle that moves
// them to the front; the rest of the indexes are 0x80 (zero the byte).
constexpr std::array<uint64_t, 256> makePackTable() {
    std::array<uint64_t, 256> table{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        uint64_t entry = 0;
        unsigned out = 0;
        for (unsigned bit = 0; bit < 8; ++bit)
            if ((mask & (1U << bit)) != 0) entry |= static_cast<uint64_t>(bit) << (8 * out++);
        for (; out < 8; ++out) entry |= uint64_t{0x80} << (8 * out);
        table[mask] = entry;
    }
    return table;
}
constexpr std::array<uint64_t, 256> kPack = makePackTable();

// The upper quarter's indexes point 8 bytes further; 0x80 stays >= 0x80.
constexpr std::array<uint64_t, 256> makePackHighTable() {
    std::array<uint64_t, 256> table = kPack;
    for (uint64_t &entry : table) entry += 0x0808080808080808ULL;
    return table;
}
constexpr std::array<uint64_t, 256> kPackHigh = makePackHighTable();

// After both quarters of a half are packed, the high quarter's bytes move to
// follow the c kept bytes of the low one: index j < c stays, j >= c takes
// byte j - c + 8. The places past both quarters take byte 7, which is 0x80
// when c < 8, so that every place without a kept byte has its high bit set.
struct MergeTable {
    uint8_t bytes[9][16];
};
constexpr MergeTable makeMergeTable() {
    MergeTable t{};
    for (unsigned c = 0; c <= 8; ++c)
        for (unsigned j = 0; j < 16; ++j)
            t.bytes[c][j] = static_cast<uint8_t>(j < c ? j : j - c + 8 <= 15 ? j - c + 8 : 7);
    return t;
}
constexpr MergeTable kMerge = makeMergeTable();

// The shuffle that moves the kept bytes of each 16-byte lane of a vector
// (kept mask kept) to the front of that lane; every place past them has its
// high bit set. Its indexes all come from tables.
RUVEDAZ_TARGET("avx2,popcnt")
inline __m256i laneShuffle(uint32_t kept) {
    const __m256i pack = _mm256_set_m128i(
        _mm_unpacklo_epi64(
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(&kPack[(kept >> 16) & 0xFFU])),
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(&kPackHigh[kept >> 24]))),
        _mm_unpacklo_epi64(
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(&kPack[kept & 0xFFU])),
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(&kPackHigh[(kept >> 8) & 0xFFU]))));
    const __m256i merge = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i *>(
                                               kMerge.bytes[_mm_popcnt_u32((kept >> 16) & 0xFFU)])),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i *>(
                                               kMerge.bytes[_mm_popcnt_u32(kept & 0xFFU)])));
    return _mm256_shuffle_epi8(pack, merge);
}

// Appends the counted bytes of x at out; returns how many. Writes up to 16
// bytes past them: each lane packed, and stored once.
RUVEDAZ_TARGET("avx2,popcnt")
inline size_t compact(__m256i x, uint8_t *out) {
    const uint32_t kept = ~static_cast<uint32_t>(_mm256_movemask_epi8(skippedBytes(x)));
    const __m256i packed = _mm256_shuffle_epi8(x, laneShuffle(kept));
    const auto low = static_cast<size_t>(_mm_popcnt_u32(kept & 0xFFFFU));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm256_castsi256_si128(packed));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + low), _mm256_extracti128_si256(packed, 1));
    return low + static_cast<size_t>(_mm_popcnt_u32(kept >> 16));
}

// The map of eight groups, lane i's map (m, a) in 32-bit lane i of m and a,
// lane 0 first. Lane 2i is composed with lane 2i + 1 first: (m1 m0, m1 a0 +
// a1). From there on only the even lanes matter, so the 32 x 32 -> 64-bit
// multiply of the even lanes serves, whose low half is the product mod 2^32;
// it is cheaper than the full-width low multiply.
RUVEDAZ_TARGET("avx2,popcnt")
inline ChkMap composeGroups(__m256i m, __m256i a) {
    const __m256i m1 = _mm256_srli_epi64(m, 32);
    const __m256i pm = _mm256_mul_epu32(m1, m);
    const __m256i pa = _mm256_add_epi32(_mm256_mul_epu32(m1, a), _mm256_srli_epi64(a, 32));
    // Lanes 0 and 2 of each 128-bit half.
    const __m256i qm1 = _mm256_srli_si256(pm, 8);
    const __m256i qm = _mm256_mul_epu32(qm1, pm);
    const __m256i qa = _mm256_add_epi32(_mm256_mul_epu32(qm1, pa), _mm256_srli_si256(pa, 8));
    // The two halves.
    const __m128i hm = _mm256_extracti128_si256(qm, 1);
    const __m128i lm = _mm256_castsi256_si128(qm);
    const __m128i rm = _mm_mul_epu32(hm, lm);
    const __m128i ra = _mm_add_epi32(_mm_mul_epu32(hm, _mm256_castsi256_si128(qa)),
                                     _mm256_extracti128_si256(qa, 1));
    return {static_cast<uint32_t>(_mm_cvtsi128_si32(rm)),
            static_cast<uint32_t>(_mm_cvtsi128_si32(ra)), 0};
}

// The map of the eight groups of counted bytes at c, phase 0. c is not
// const: GCC 12 takes a const pointer into the stack buffer as a read of all
// of it and warns that it may be uninitialised.
RUVEDAZ_TARGET("avx2,popcnt")
inline ChkMap vectorMap(uint8_t *c) {
    // Per 32-bit lane (c0, c1, c2, c3): maddubs with weights (1, 1, 0, 1)
    // gives the 16-bit pair (c0 + c1, c3); madd with (c2, -1) then gives
    // (c0 + c1) * c2 - c3 exactly, as |(c0 + c1) * c2| <= 2^15.
    const __m256i weights = _mm256_set1_epi32(0x01000101);
    const __m256i ones = _mm256_set1_epi32(-1);
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(c));
    const __m256i sums = _mm256_maddubs_epi16(weights, w);
    const __m256i m = _mm256_srai_epi32(_mm256_slli_epi32(w, 8), 24);
    return composeGroups(m, _mm256_madd_epi16(sums, _mm256_blend_epi16(m, ones, 0xAA)));
}

// v after the counted bytes c[0 .. len), len a multiple of 32, phase 0.
RUVEDAZ_TARGET("avx2,popcnt")
uint32_t foldVectors(uint32_t v, uint8_t *c, size_t len) {
    for (size_t j = 0; j < len; j += kWidth) {
        const ChkMap map = vectorMap(c + j);
        v = map.m * v + map.a;
    }
    return v;
}

// Compacted bytes are folded this far behind the compaction: a vector load
// that spans several 8-byte stores still in flight has to wait for them.
constexpr size_t kFoldLag = 64;

// Makes room for one more compacted vector, plus the padding vector after
// it: when the buffer is nearly full, folds its whole vectors and moves the
// rest, under 32 bytes, to the front. Copying the bytes past the rest as well
// is harmless: they are overwritten before they are read.
RUVEDAZ_TARGET("avx2,popcnt")
inline uint32_t makeRoom(uint32_t v, uint8_t *counted, size_t *have, size_t *folded) {
    if (*have + kWidth <= kChunk) return v;
    const size_t whole = (*have - *folded) & ~(kWidth - 1);
    v = foldVectors(v, counted + *folded, whole);
    *folded += whole;
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(counted),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(counted + *folded)));
    *have -= *folded;
    *folded = 0;
    return v;
}

RUVEDAZ_TARGET("avx2,popcnt")
int32_t run(const uint8_t *text, int32_t start, int32_t end) {
    // makeRoom() keeps every compaction's writes within kChunk; the padding
    // vector after the last counted byte needs 32 bytes more.
    uint8_t counted[kChunk + 2 * kWidth];
    uint32_t v = 0;
    size_t have = 0;   // counted bytes written
    size_t folded = 0; // of which folded, a multiple of 32
    auto i = static_cast<size_t>(start);
    const auto stop = static_cast<size_t>(end);
    const auto foldWhole = [&]() {
        const size_t whole = (have - folded) & ~(kWidth - 1);
        v = foldVectors(v, counted + folded, whole);
        folded += whole;
    };
    while (stop - i >= kWidth) {
        v = makeRoom(v, counted, &have, &folded);
        have += compact(load(text + i), counted + have);
        i += kWidth;
        if (have - folded >= kWidth + kFoldLag) {
            v = foldVectors(v, counted + folded, kWidth);
            folded += kWidth;
        }
    }
    // The last bytes; the span holds at least 32 bytes.
    if (i < stop) {
        v = makeRoom(v, counted, &have, &folded);
        have += compact(lastVector(text, i, stop), counted + have);
    }
    foldWhole();
    // Under 32 counted bytes remain: one more vector, padded with identity
    // groups in phase (folded is a multiple of 4).
    if (have != folded) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(counted + have),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(
                                kIdentityPad.data() + (have & 3U))));
        v = foldVectors(v, counted + folded, kWidth);
    }
    return static_cast<int32_t>(v);
}

// The skipped bytes of text[0 .. len), len >= 32: counted per byte lane in
// rounds of kChkRoundAvx2 bytes, and summed by SAD, fewer instructions a
// vector than a popcount of each vector's mask. Inlined: called, it made the
// check value from the end save registers and keep its constants on the
// stack across the call.
[[gnu::always_inline]] RUVEDAZ_TARGET("avx2,popcnt") inline size_t
    skipped(const uint8_t *text, size_t len) {
    constexpr size_t kRound = kChkRoundAvx2;
    const size_t rest = len % kWidth;
    const uint8_t *p = text;
    const uint8_t *const whole = text + (len - rest);
    size_t total = 0;
    for (;;) {
        // A round counts up to kRound bytes, and the last 32 bytes, into
        // each 8-bit counter.
        const uint8_t *const end = static_cast<size_t>(whole - p) > kRound ? p + kRound : whole;
        __m256i counts = _mm256_setzero_si256();
        for (; end - p >= static_cast<ptrdiff_t>(2 * kWidth); p += 2 * kWidth) {
            counts = _mm256_sub_epi8(_mm256_sub_epi8(counts, skippedBytes(load(p))),
                                     skippedBytes(load(p + kWidth)));
        }
        if (p != end) {
            counts = _mm256_sub_epi8(counts, skippedBytes(load(p)));
            p += kWidth;
        }
        const bool done = p == whole;
        // The last 32 bytes, without those already counted: none of them
        // when the length is a whole number of vectors.
        if (done) {
            counts = _mm256_sub_epi8(counts,
                                     _mm256_andnot_si256(firstBytes(kWidth - rest),
                                                         skippedBytes(load(text + len - kWidth))));
        }
        const __m256i sums = _mm256_sad_epu8(counts, _mm256_setzero_si256());
        const __m128i half =
            _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        total += static_cast<uint32_t>(
            _mm_cvtsi128_si32(_mm_add_epi64(half, _mm_unpackhi_epi64(half, half))));
        if (done) return total;
    }
}

// A piece of one or two vectors is folded without a trip through memory: a
// vector load of compacted bytes that several stores just wrote waits until
// they have reached the cache, a large part of a short piece's time. Instead
// each 16-byte lane of a vector is compacted within itself, and its 32-bit
// groups are folded in the roles that its first counted byte starts in: the
// group (x0, x1, x2, x3) whose first byte is in role r is the map
//   r = 0: v -> x2 v + ((x0 + x1) x2 - x3)
//   r = 1: v -> x1 v + (x0 x1 - x2 + x3)
//   r = 2: v -> x0 v + (-x1 + x2 + x3)
//   r = 3: v -> x3 v + (-x0 + x1) x3 + x2 x3
// that is (m, p0 s0 + p1 s1), with the 16-bit pairs p = (w0 x0 + w1 x1,
// w2 x2 + w3 x3) of one multiply-add of the bytes and s = (m or 1, m or 1).
// Counted bytes as unsigned, x + 128, take the weights of -1 as signed
// operands, and each pair loses 128 times its weights' sum again. The lane's
// bytes after its counted ones continue the roles as the identity: 1 for the
// multiplier, 0 elsewhere.

// For each pair of lane roles (low lane r, high lane r'), index 4 r + r':
// the weights, 128 times their sums per pair, the shuffle that puts the
// multiplier in the high byte of both pairs, the pairs that multiply by 1,
// and the identity bytes.
struct LaneRoles {
    uint8_t weights[32];
    int16_t bias[16];
    uint8_t multiplier[32];
    uint8_t byOne[32];
    uint8_t identity[32];
};
struct LaneRolesTable {
    LaneRoles roles[16];
};
constexpr LaneRolesTable makeLaneRolesTable() {
    constexpr int8_t kWeights[4][4] = {{1, 1, 0, -1}, {1, 0, -1, 1}, {0, -1, 1, 1}, {-1, 1, 1, 0}};
    constexpr bool kByOne[4][2] = {{false, true}, {false, true}, {true, true}, {false, false}};
    LaneRolesTable t{};
    for (unsigned pair = 0; pair < 16; ++pair) {
        LaneRoles &e = t.roles[pair];
        for (unsigned lane = 0; lane < 2; ++lane) {
            const unsigned r = lane == 0 ? pair / 4 : pair % 4;
            const unsigned mul = (2 - r) & 3U;
            for (unsigned j = 0; j < 16; ++j) {
                const unsigned byte = 16 * lane + j;
                e.weights[byte] = static_cast<uint8_t>(kWeights[r][j % 4]);
                e.multiplier[byte] = j % 2 == 0 ? 0x80 : static_cast<uint8_t>(j / 4 * 4 + mul);
                e.byOne[byte] = kByOne[r][j % 4 / 2] ? 0xFF : 0;
                e.identity[byte] = (j + r) % 4 == 2 ? 1 : 0;
            }
            for (unsigned w = 0; w < 8; ++w)
                e.bias[8 * lane + w] = static_cast<int16_t>(
                    128 * (kWeights[r][w % 2 * 2] + kWeights[r][w % 2 * 2 + 1]));
        }
    }
    return t;
}
constexpr LaneRolesTable kLaneRoles = makeLaneRolesTable();

// The map of the counted bytes of x, whose kept mask is kept, the first of
// them in role r.
RUVEDAZ_TARGET("avx2,popcnt")
inline ChkMap vectorMapInPlace(__m256i x, uint32_t kept, unsigned r) {
    const auto low = static_cast<unsigned>(_mm_popcnt_u32(kept & 0xFFFFU));
    const LaneRoles &roles = kLaneRoles.roles[4 * (r & 3U) + ((r + low) & 3U)];
    const __m256i control = laneShuffle(kept);
    const __m256i bytes =
        _mm256_blendv_epi8(_mm256_shuffle_epi8(x, control), load(roles.identity), control);
    const __m256i pairs = _mm256_sub_epi16(
        _mm256_maddubs_epi16(_mm256_xor_si256(bytes, _mm256_set1_epi8(-128)), load(roles.weights)),
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(roles.bias)));
    const __m256i mul = _mm256_srai_epi16(_mm256_shuffle_epi8(bytes, load(roles.multiplier)), 8);
    const __m256i a =
        _mm256_madd_epi16(pairs, _mm256_blendv_epi8(mul, _mm256_set1_epi16(1), load(roles.byOne)));
    const __m256i m = _mm256_madd_epi16(mul, _mm256_set1_epi32(1));
    return composeGroups(m, a);
}

RUVEDAZ_TARGET("avx2,popcnt")
inline uint32_t keptMask(__m256i x) {
    return ~static_cast<uint32_t>(_mm256_movemask_epi8(skippedBytes(x)));
}

// Pieces of more than two vectors are packed through a buffer, as the
// forward kernel does: the loads of the packed bytes then wait for the last
// stores before them once a piece instead of once a vector. The counted
// bytes go 4 bytes into the buffer, and the groups start phase bytes before
// them, behind padding of the roles before the first one.
// Room for the padding, up to kChkPieceLen counted bytes and a vector of
// padding after them.
using PieceBuffer = uint8_t[4 + kChkPieceLen + kWidth + 4];

// Packs the counted bytes of text[0 .. len), len >= 32, to counted + 4;
// returns how many.
RUVEDAZ_TARGET("avx2,popcnt")
inline size_t packPiece(const uint8_t *text, size_t len, uint8_t *counted) {
    size_t count = 0;
    size_t i = 0;
    for (; len - i >= kWidth; i += kWidth) count += compact(load(text + i), counted + 4 + count);
    if (i < len) count += compact(lastVector(text, i, len), counted + 4 + count);
    return count;
}

// The map of the count bytes that packPiece wrote, the first in phase phase.
RUVEDAZ_TARGET("avx2,popcnt")
inline ChkMap foldPiece(uint8_t *counted, size_t count, unsigned phase) {
    std::memcpy(counted, kIdentityPad.data() + phase, 4);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(counted + 4 + count),
                        load(kIdentityPad.data() + ((phase + count) & 3U)));
    uint8_t *groups = counted + 4 - phase;
    ChkMap map{1, 0, count};
    for (size_t j = 0; j < phase + count; j += kWidth) map = followedBy(map, vectorMap(groups + j));
    return map;
}

RUVEDAZ_TARGET("avx2,popcnt")
ChkMap packedPieceMap(const uint8_t *text, size_t len, unsigned endPhase) {
    alignas(32) PieceBuffer counted;
    const size_t count = packPiece(text, len, counted);
    return foldPiece(counted, count, (endPhase - static_cast<unsigned>(count)) & 3U);
}

// See chkPieceMap_avx2: one vector, or two that overlap, the bytes of the
// first turned into quotes in the second; longer pieces through a buffer.
RUVEDAZ_TARGET("avx2,popcnt")
ChkMap pieceMap(const uint8_t *text, size_t len, unsigned endPhase) {
    if (len > 2 * kWidth) return packedPieceMap(text, len, endPhase);
    if (len <= kWidth) {
        const __m256i x =
            len == kWidth ? load(text)
                          : _mm256_blendv_epi8(_mm256_set1_epi8('"'), load(text), firstBytes(len));
        const uint32_t kept = keptMask(x);
        const auto count = static_cast<unsigned>(_mm_popcnt_u32(kept));
        ChkMap map = vectorMapInPlace(x, kept, endPhase - count);
        map.counted = count;
        return map;
    }
    const __m256i x0 = load(text);
    const __m256i x1 = lastVector(text, kWidth, len);
    const uint32_t kept0 = keptMask(x0);
    const uint32_t kept1 = keptMask(x1);
    const auto count0 = static_cast<unsigned>(_mm_popcnt_u32(kept0));
    const auto count = count0 + static_cast<unsigned>(_mm_popcnt_u32(kept1));
    const unsigned phase = endPhase - count;
    ChkMap map =
        followedBy(vectorMapInPlace(x0, kept0, phase), vectorMapInPlace(x1, kept1, phase + count0));
    map.counted = count;
    return map;
}

// The kernels as valueFromTheEnd calls them, for lengths of at least
// kChkFastMinLen, inlined into it.
struct Kernels {
    RUVEDAZ_TARGET("avx2,popcnt")
    static int32_t value(const uint8_t *text, int32_t start, int32_t end) {
        return chkValue_avx2(text, start, end);
    }
    RUVEDAZ_TARGET("avx2,popcnt")
    static size_t skipped(const uint8_t *text, size_t len) { return detail::skipped(text, len); }
    RUVEDAZ_TARGET("avx2,popcnt")
    static ChkMap pieceMap(const uint8_t *text, size_t len, unsigned endPhase) {
        return detail::pieceMap(text, len, endPhase);
    }
    // The piece is packed first, and its phase then comes from the text
    // before it: the quotes after its start need no count of their own.
    // From valueFromTheEnd, which takes the whole text or its last
    // kChkFirstPieceLen bytes: the fixed length unrolls the packing.
    RUVEDAZ_TARGET("avx2,popcnt")
    static ChkLastPiece lastPiece(const uint8_t *text, size_t len, size_t from) {
        alignas(32) PieceBuffer counted;
        const size_t count = from == 0 ? packPiece(text, len, counted)
                                       : packPiece(text + from, kChkFirstPieceLen, counted);
        const size_t before = from < kWidth ? chkSkipped_scalar(text, from) : skipped(text, from);
        const auto phase = static_cast<unsigned>((from - before) & 3U);
        return {foldPiece(counted, count, phase), phase};
    }
};

#define RUVEDAZ_KERNEL_TARGET RUVEDAZ_TARGET("avx2,popcnt")
#include "chk/chkvalue_template.h"

} // namespace

RUVEDAZ_TARGET("avx2,popcnt")
int32_t chkValueFromTheEnd_avx2(const uint8_t *text, size_t len) {
    return valueFromTheEnd(Kernels{}, text, len);
}

int32_t chkValue_avx2(const uint8_t *text, int32_t start, int32_t end) {
    // run() reads the span's last 32 bytes as one vector.
    if (start >= end) return 0;
    if (end - start < static_cast<int32_t>(kWidth)) return chkValue_scalar(text, start, end);
    return run(text, start, end);
}

RUVEDAZ_TARGET("avx2,popcnt")
size_t chkSkipped_avx2(const uint8_t *text, size_t len) {
    if (len < kWidth) return chkSkipped_scalar(text, len);
    return skipped(text, len);
}

ChkMap chkPieceMap_avx2(const uint8_t *text, size_t len, unsigned endPhase) {
    return pieceMap(text, len, endPhase);
}

} // namespace ruvedaz::detail

#endif
