// SPDX-License-Identifier: MIT
// Check value on NEON vectors, the same method as the AVX2 kernel:
// - compaction: a compare gives the mask of counted bytes, and each 8-byte
//   half of a 16-byte vector is packed by a table lookup (TBL) whose indexes
//   come from a 256-entry table; the counted bytes, one after the other, are
//   then in phase 0, 1, 2, 3 by their index mod 4;
// - folding: four counted bytes c0..c3 are the affine map
//   v -> c2 * v + ((c0 + c1) * c2 - c3), and maps compose. A de-interleaving
//   load of 64 counted bytes puts groups 4i .. 4i + 3 into lane i of four
//   vectors, so that composing the four vectors lane by lane gives, in lane
//   i, the map of those four groups; the four lanes are composed last, and
//   one multiply and one add per 64 counted bytes enter the serial chain.
#include "chk/chkvalue.h"
#include "frame/cpu_features.h"
#include "frame/vector_masks.h"

#if RUVEDAZ_KERNELS_NEON
#include <arm_neon.h>

#include <array>
#include <bit>
#include <cstring>

namespace ruvedaz::detail {

namespace {

constexpr size_t kWidth = 16; // text bytes compacted per step
constexpr size_t kFold = 64;  // counted bytes folded per step

// Counted bytes wait in a stack buffer of about this size to be folded.
constexpr size_t kChunk = 1024;

// Groups (0, 0, 1, 0) are the identity map, and a partial group completed
// with the same bytes is the map of its counted bytes alone. Loaded at
// r mod 4, the padding that continues the phase after r counted bytes.
constexpr std::array<uint8_t, kFold + 4> makeIdentityPad() {
    std::array<uint8_t, kFold + 4> pad{};
    for (size_t i = 0; i < pad.size(); ++i) pad[i] = i % 4 == 2 ? 1 : 0;
    return pad;
}
constexpr std::array<uint8_t, kFold + 4> kIdentityPad = makeIdentityPad();

// For each mask of kept bytes in an 8-byte half, the lookup indexes that move
// them to the front (0x80, out of range, gives 0), and their count.
struct PackTable {
    std::array<uint64_t, 256> indexes;
    std::array<uint8_t, 256> count;
};
constexpr PackTable makePackTable() {
    PackTable table{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        uint64_t entry = 0;
        unsigned out = 0;
        for (unsigned bit = 0; bit < 8; ++bit)
            if ((mask & (1U << bit)) != 0) entry |= static_cast<uint64_t>(bit) << (8 * out++);
        table.count[mask] = static_cast<uint8_t>(out);
        for (; out < 8; ++out) entry |= uint64_t{0x80} << (8 * out);
        table.indexes[mask] = entry;
    }
    return table;
}
constexpr PackTable kPack = makePackTable();

// The last vector of text[.. end), i < end <= i + 16, with the bytes before
// i, done already, turned into quotes, which are skipped.
inline uint8x16_t lastVector(const uint8_t *text, size_t i, size_t end) {
    const uint8x16_t done = vld1q_u8(kFirstBytes.bytes + 32 - (kWidth - (end - i)));
    return vbslq_u8(done, vdupq_n_u8('"'), vld1q_u8(text + end - kWidth));
}

// Appends the counted bytes of x at out; returns how many. Writes up to 16
// bytes from out.
inline size_t compact(uint8x16_t x, uint8_t *out) {
    static constexpr uint8_t kBits[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t skipped =
        vorrq_u8(vceqq_u8(x, vdupq_n_u8('"')), vceqq_u8(x, vdupq_n_u8('\'')));
    // One bit per kept byte; three pairwise adds gather each half's bits
    // into one byte.
    uint8x16_t bits = vbicq_u8(vld1q_u8(kBits), skipped);
    bits = vpaddq_u8(bits, bits);
    bits = vpaddq_u8(bits, bits);
    bits = vpaddq_u8(bits, bits);
    const unsigned kept = vgetq_lane_u16(vreinterpretq_u16_u8(bits), 0);
    const unsigned lo = kept & 0xFFU;
    const unsigned hi = kept >> 8;
    const uint8x8_t loIdx = vcreate_u8(kPack.indexes[lo]);
    // The upper half's indexes point 8 bytes further; 0x80 stays out of range.
    const uint8x8_t hiIdx = vadd_u8(vcreate_u8(kPack.indexes[hi]), vdup_n_u8(8));
    vst1_u8(out, vqtbl1_u8(x, loIdx));
    uint8_t *dst = out + kPack.count[lo];
    vst1_u8(dst, vqtbl1_u8(x, hiIdx));
    return static_cast<size_t>(dst - out) + kPack.count[hi];
}

// The map (m, a) of the group in each 32-bit lane, bytes c0..c3 from the
// least significant, each sign-extended: m = c2, a = (c0 + c1) * c2 - c3.
inline void groupMaps(uint32x4_t w, uint32x4_t *m, uint32x4_t *a) {
    const int32x4_t s = vreinterpretq_s32_u32(w);
    const int32x4_t c0 = vshrq_n_s32(vshlq_n_s32(s, 24), 24);
    const int32x4_t c1 = vshrq_n_s32(vshlq_n_s32(s, 16), 24);
    const int32x4_t c2 = vshrq_n_s32(vshlq_n_s32(s, 8), 24);
    const int32x4_t c3 = vshrq_n_s32(s, 24);
    *m = vreinterpretq_u32_s32(c2);
    *a = vreinterpretq_u32_s32(vsubq_s32(vmulq_s32(vaddq_s32(c0, c1), c2), c3));
}

// The map of the 64 counted bytes at c, phase 0. Arithmetic is modulo
// 2^32, signed or not alike. c is not const: GCC 12 takes a const pointer
// into the stack buffer as a read of all of it and warns that it may be
// uninitialised. LD4 takes any alignment of c.
[[gnu::always_inline]] inline ChkMap blockMap(uint8_t *c) {
    // val[k], lane i: the group 4i + k.
    const uint32x4x4_t w = vld4q_u32(reinterpret_cast<const uint32_t *>(c));
    uint32x4_t m;
    uint32x4_t a;
    groupMaps(w.val[0], &m, &a);
    for (int k = 1; k < 4; ++k) {
        uint32x4_t mk;
        uint32x4_t ak;
        groupMaps(w.val[k], &mk, &ak);
        // (mk, ak) after (m, a).
        a = vmlaq_u32(ak, mk, a);
        m = vmulq_u32(mk, m);
    }
    // Lanes 0 then 1, and 2 then 3; then the two pairs.
    const uint32x2_t mEven = vget_low_u32(vuzp1q_u32(m, m));
    const uint32x2_t mOdd = vget_low_u32(vuzp2q_u32(m, m));
    const uint32x2_t aEven = vget_low_u32(vuzp1q_u32(a, a));
    const uint32x2_t aOdd = vget_low_u32(vuzp2q_u32(a, a));
    const uint32x2_t pm = vmul_u32(mOdd, mEven);
    const uint32x2_t pa = vmla_u32(aOdd, mOdd, aEven);
    const uint32_t m1 = vget_lane_u32(pm, 1);
    return {m1 * vget_lane_u32(pm, 0), m1 * vget_lane_u32(pa, 0) + vget_lane_u32(pa, 1), 0};
}

// v after the 64 counted bytes at c, phase 0.
[[gnu::always_inline]] inline uint32_t foldBlock(uint32_t v, uint8_t *c) {
    const ChkMap map = blockMap(c);
    return map.m * v + map.a;
}

// The same for c[0 .. len), len a multiple of 64.
uint32_t foldGroups(uint32_t v, uint8_t *c, size_t len) {
    for (size_t j = 0; j < len; j += kFold) v = foldBlock(v, c + j);
    return v;
}

// Compacted bytes are folded this far behind the compaction, so that a fold
// does not load bytes whose stores are still in flight.
constexpr size_t kFoldLag = 64;

// Makes room for room more counted bytes: when the buffer is nearly full,
// folds its whole blocks and moves the rest, under 64 bytes, to the front.
inline uint32_t makeRoom(uint32_t v, uint8_t *counted, size_t *have, size_t *folded, size_t room) {
    if (*have + room <= kChunk) return v;
    const size_t whole = (*have - *folded) & ~(kFold - 1);
    v = foldGroups(v, counted + *folded, whole);
    *folded += whole;
    // The rest is under 64 bytes and the buffer nearly full: no overlap.
    std::memcpy(counted, counted + *folded, *have - *folded);
    *have -= *folded;
    *folded = 0;
    return v;
}

int32_t run(const uint8_t *text, int32_t start, int32_t end) {
    // makeRoom() keeps every compaction's writes within kChunk; the padding
    // after the last counted byte needs up to 64 bytes more.
    alignas(16) uint8_t counted[kChunk + kFold];
    uint32_t v = 0;
    size_t have = 0;   // counted bytes written
    size_t folded = 0; // of which folded, a multiple of 64
    auto i = static_cast<size_t>(start);
    const auto stop = static_cast<size_t>(end);
    // Four vectors a round, so that the bookkeeping and the fold's test run
    // once per 64 text bytes; each round folds at most as much as it adds.
    while (stop - i >= 4 * kWidth) {
        v = makeRoom(v, counted, &have, &folded, 4 * kWidth);
        for (size_t j = 0; j < 4 * kWidth; j += kWidth)
            have += compact(vld1q_u8(text + i + j), counted + have);
        i += 4 * kWidth;
        if (have - folded >= kFold + kFoldLag) {
            v = foldBlock(v, counted + folded);
            folded += kFold;
        }
    }
    while (stop - i >= kWidth) {
        v = makeRoom(v, counted, &have, &folded, kWidth);
        have += compact(vld1q_u8(text + i), counted + have);
        i += kWidth;
    }
    // The last bytes; the span holds at least 16 bytes.
    if (i < stop) {
        v = makeRoom(v, counted, &have, &folded, kWidth);
        have += compact(lastVector(text, i, stop), counted + have);
    }
    const size_t whole = (have - folded) & ~(kFold - 1);
    v = foldGroups(v, counted + folded, whole);
    folded += whole;
    // Under 64 counted bytes remain: one more block, padded with identity
    // groups in phase (folded is a multiple of 4).
    if (have != folded) {
        std::memcpy(counted + have, kIdentityPad.data() + (have & 3U), kFold);
        v = foldGroups(v, counted + folded, kFold);
    }
    return static_cast<int32_t>(v);
}

// The skipped bytes of text[0 .. len): counted per byte lane in rounds of
// kChkRoundNeon bytes.
size_t skipped(const uint8_t *text, size_t len) {
    constexpr size_t kRound = kChkRoundNeon / kWidth;
    const size_t vectors = len / kWidth;
    size_t total = 0;
    for (size_t j = 0; j < vectors;) {
        const size_t round = vectors - j < kRound ? vectors - j : kRound;
        uint8x16_t counts = vdupq_n_u8(0);
        for (size_t r = 0; r < round; ++r) {
            const uint8x16_t x = vld1q_u8(text + kWidth * (j + r));
            counts = vsubq_u8(
                counts, vorrq_u8(vceqq_u8(x, vdupq_n_u8('"')), vceqq_u8(x, vdupq_n_u8('\''))));
        }
        total += vaddlvq_u8(counts);
        j += round;
    }
    const size_t whole = vectors * kWidth;
    return total + chkSkipped_scalar(text + whole, len - whole);
}

// See chkPieceMap_neon. The counted bytes go 4 bytes into the buffer, and
// the groups start phase bytes before them, behind padding of the roles
// before the first one; the phase is known once the bytes are counted.
ChkMap pieceMap(const uint8_t *text, size_t len, unsigned endPhase) {
    // Padding, up to kChkPieceLen counted bytes, a block of padding after them.
    alignas(16) uint8_t counted[4 + kChkPieceLen + kFold + 4];
    const uint8x16_t quotes = vdupq_n_u8('"');
    size_t count = 0;
    if (len >= kWidth) {
        size_t i = 0;
        for (; len - i >= kWidth; i += kWidth)
            count += compact(vld1q_u8(text + i), counted + 4 + count);
        if (i < len) count += compact(lastVector(text, i, len), counted + 4 + count);
    } else {
        const uint8x16_t first = vld1q_u8(kFirstBytes.bytes + 32 - len);
        count = compact(vbslq_u8(first, vld1q_u8(text), quotes), counted + 4);
    }
    const unsigned phase = (endPhase - static_cast<unsigned>(count)) & 3U;
    std::memcpy(counted, kIdentityPad.data() + phase, 4);
    std::memcpy(counted + 4 + count, kIdentityPad.data() + endPhase, kFold);
    uint8_t *groups = counted + 4 - phase;
    ChkMap map{1, 0, count};
    for (size_t j = 0; j < phase + count; j += kFold) map = followedBy(map, blockMap(groups + j));
    return map;
}

// The kernels as valueFromTheEnd calls them, for lengths of at least
// kChkFastMinLen, inlined into it.
struct Kernels {
    static int32_t value(const uint8_t *text, int32_t start, int32_t end) {
        return chkValue_neon(text, start, end);
    }
    static size_t skipped(const uint8_t *text, size_t len) { return detail::skipped(text, len); }
    static ChkMap pieceMap(const uint8_t *text, size_t len, unsigned endPhase) {
        return detail::pieceMap(text, len, endPhase);
    }
};

#define RUVEDAZ_KERNEL_TARGET
#include "chk/chkvalue_template.h"

} // namespace

int32_t chkValueFromTheEnd_neon(const uint8_t *text, size_t len) {
    return valueFromTheEnd(Kernels{}, text, len);
}

int32_t chkValue_neon(const uint8_t *text, int32_t start, int32_t end) {
    // run() reads the span's last 16 bytes as one vector.
    if (start >= end) return 0;
    if (end - start < static_cast<int32_t>(kWidth)) return chkValue_scalar(text, start, end);
    return run(text, start, end);
}

size_t chkSkipped_neon(const uint8_t *text, size_t len) { return skipped(text, len); }

ChkMap chkPieceMap_neon(const uint8_t *text, size_t len, unsigned endPhase) {
    return pieceMap(text, len, endPhase);
}

} // namespace ruvedaz::detail

#endif
