// SPDX-License-Identifier: MIT
// The check value taken from the end of the text, over any kernels. Each
// file that uses it defines RUVEDAZ_KERNEL_TARGET, its target attribute, and
// includes this file inside its anonymous namespace, so that its kernels
// are inlined into it: called through pointers, the calls between the parts
// cost a 256-byte text about an eighth of its time.

// The check value of text[0 .. len), len >= kChkFastMinLen, taken from the
// end of the text first, with kernels that have the members value, skipped
// and pieceMap of ChkKernels.
//
// Four counted bytes c0..c3 are the map v -> c2 v + ((c0 + c1) c2 - c3) of
// the running value, so the value after the last group is the sum of each
// group's constant times the multipliers c2 of all the groups after it. A
// multiply by an even byte shifts a bit out of the 32-bit value for good:
// once the multipliers after a group hold 32 factors of 2 together, their
// product is 0 modulo 2^32, and nothing before that group can change the
// result. So the maps of pieces of the text are composed from the end, and
// the text before the piece where the product becomes 0 is only counted,
// for the phase of the pieces after it. Where the product does not get there
// soon, the text before the pieces composed so far is folded from its start
// as usual, and the two parts are combined.
template <class Kernels>
RUVEDAZ_KERNEL_TARGET inline int32_t valueFromTheEnd(const Kernels &kernels, const uint8_t *text,
                                                     size_t len) {
    uint32_t after = 1; // the map of the pieces composed so far: v -> after v + value
    uint32_t value = 0;
    auto endPhase = static_cast<unsigned>((len - kernels.skipped(text, len)) & 3U);
    size_t to = len;
    for (size_t pieceLen = kChkFirstPieceLen;; pieceLen = kChkPieceLen) {
        const size_t from = to > pieceLen ? to - pieceLen : 0;
        const ChkMap piece = kernels.pieceMap(text + from, to - from, endPhase);
        value += after * piece.a;
        after *= piece.m;
        if (after == 0 || from == 0) return static_cast<int32_t>(value);
        to = from;
        endPhase = (endPhase - static_cast<unsigned>(piece.counted)) & 3U;
        if (static_cast<size_t>(std::countr_zero(after)) * kChkBytesPerTwo < len - to) break;
    }
    const auto before = static_cast<uint32_t>(kernels.value(text, 0, static_cast<int32_t>(to)));
    return static_cast<int32_t>(after * before + value);
}

#undef RUVEDAZ_KERNEL_TARGET
