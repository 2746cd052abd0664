// SPDX-License-Identifier: MIT
// The check value of member text: computing, locating, writing.
//
// All indexes, lengths and values are signed 32-bit. The scans return -1
// where the text lacks what they look for; within the format that never
// happens, and the callers turn it into their failure value.
#ifndef RUVEDAZ_CHK_CHKVALUE_H
#define RUVEDAZ_CHK_CHKVALUE_H

#include <cstddef>
#include <cstdint>

#include "ruvedaz/detail/format.h"

namespace ruvedaz::detail {

// Check value of text[start .. end): the counted bytes (all but '"' and '\'')
// as signed 8-bit values, folded in the cycle add, add, multiply, subtract,
// modulo 2^32. The one dispatch point.
int32_t calcChkValue(const uint8_t *text, int32_t start, int32_t end);

// Portable reference kernel; same contract as calcChkValue.
int32_t chkValue_scalar(const uint8_t *text, int32_t start, int32_t end);

// The map v -> m v + a that counted bytes make of the value before them,
// and how many they are.
struct ChkMap {
    uint32_t m;
    uint32_t a;
    size_t counted;
};

// The map of first's bytes and then later's, modulo 2^32; first's count.
inline ChkMap followedBy(ChkMap first, ChkMap later) {
    return {later.m * first.m, later.m * first.a + later.a, first.counted};
}

// Kernels beside it, each family built where cmake/RuvedazKernels.cmake says
// and called only when cpuFeatures() has its instruction set:
// - chkValue_*: the same contract;
// - chkSkipped_*: how many skipped bytes ('"' and '\'') text[0 .. len) holds;
// - chkPieceMap_*: the map of the counted bytes of text[0 .. len),
//   1 <= len <= kChkPieceLen, where the counted bytes of the whole text up
//   to text + len number endPhase modulo 4. Reads text[0 .. len), or
//   text[0 .. kChkPieceReach) when len is shorter.
int32_t chkValue_avx2(const uint8_t *text, int32_t start, int32_t end);
int32_t chkValue_neon(const uint8_t *text, int32_t start, int32_t end);
size_t chkSkipped_scalar(const uint8_t *text, size_t len);
size_t chkSkipped_avx2(const uint8_t *text, size_t len);
size_t chkSkipped_neon(const uint8_t *text, size_t len);
ChkMap chkPieceMap_scalar(const uint8_t *text, size_t len, unsigned endPhase);
ChkMap chkPieceMap_avx2(const uint8_t *text, size_t len, unsigned endPhase);
ChkMap chkPieceMap_neon(const uint8_t *text, size_t len, unsigned endPhase);
constexpr size_t kChkPieceLen = 160;
constexpr size_t kChkPieceReach = 32;

// chkSkipped_* count in 8-bit counters, one per byte of a vector, which hold
// 255 counts; they are added up after each round of this many text bytes.
// AVX2 counts 254 vectors of 32 bytes a round, so that the last vector of
// the text, counted once more, still fits; NEON 255 vectors of 16.
constexpr size_t kChkRoundAvx2 = 254 * 32;
constexpr size_t kChkRoundNeon = 255 * 16;

using ChkKernelFn = int32_t (*)(const uint8_t *text, int32_t start, int32_t end);
using ChkSkippedFn = size_t (*)(const uint8_t *text, size_t len);
using ChkPieceMapFn = ChkMap (*)(const uint8_t *text, size_t len, unsigned endPhase);
struct ChkKernels {
    ChkKernelFn value;
    ChkSkippedFn skipped;
    ChkPieceMapFn pieceMap;
};

// The kernels a CPU with this feature word runs for spans of at least
// kChkFastMinLen bytes. Pure, so that the tests can check the choice.
ChkKernels selectChkKernels(uint32_t features);

// Spans shorter than this stay on the scalar loop: the vector kernels gain
// nothing before they have filled their first groups. At least
// kChkPieceReach, which a piece at the start of the text may read.
constexpr int32_t kChkFastMinLen = 64;
static_assert(kChkFastMinLen >= static_cast<int32_t>(kChkPieceReach));

// Pieces from the end are packed through a buffer and then folded: the
// folds' loads wait, once a piece, for the packing stores before them, so
// that one long piece costs less than two short ones that stop sooner.
// Member text without padding needs 100 to 250 bytes from its end, and the
// first piece covers most of that; a span no longer than it is one piece.
// Another piece is composed only while the multipliers so far hold at least
// one factor of 2 per kChkBytesPerTwo bytes. Member text gains about 12 in
// 64 bytes (a space has five, a digit zero four, an even letter one or more)
// and gets to the 32 that end the sum within a piece or two; text whose
// multipliers are nearly all odd goes to the forward kernel after one.
constexpr size_t kChkFirstPieceLen = 160;
constexpr size_t kChkBytesPerTwo = 16;
static_assert(kChkFirstPieceLen <= kChkPieceLen);

// The map of the last piece of a text, and the phase of its first counted
// byte.
struct ChkLastPiece {
    ChkMap map;
    unsigned phase;
};

// The check value of text[0 .. len), len >= kChkFastMinLen, taken from the
// end of the text first (chkvalue_template.h): with the kernels by pointer,
// for any family; and with the AVX2 and the NEON kernels inlined, which
// calcChkValue calls on CPUs that have them.
int32_t chkValueFromTheEnd(const ChkKernels &kernels, const uint8_t *text, size_t len);
int32_t chkValueFromTheEnd_avx2(const uint8_t *text, size_t len);
int32_t chkValueFromTheEnd_neon(const uint8_t *text, size_t len);

// Where the check member is: the rules every front end shares.
using format::findLastKeyStart;
using format::findValueStart;

// Writes value as "%d", then '}' and a 0 byte, at valuePos; returns the new
// length valuePos + digits + 1. Writes at most 13 bytes.
int32_t writeChkValue(uint8_t *text, int32_t valuePos, int32_t value);

// Where completion will write and what: everything it needs, found without
// writing anything, so that callers can validate before their first write.
struct ChkPlan {
    int32_t valuePos;
    int32_t value;
};

// false when completion must reject the text (no colon, fewer than two double
// quotes before it, or a new length that would not fit in 32 bits). Reads
// text[valuePos] when the text ends with its colon: completion owns that room.
bool planChkValue(const uint8_t *text, int32_t length, ChkPlan *plan);

// Completes member text in place; returns the new length, or -1 with nothing
// written when planChkValue rejects the text.
int32_t appendChkValue(uint8_t *text, int32_t length);

} // namespace ruvedaz::detail

#endif
