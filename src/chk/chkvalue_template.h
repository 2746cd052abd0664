// SPDX-License-Identifier: MIT
// The check value taken from the end of the text, over any kernels. Each
// file that uses it defines RUVEDAZ_KERNEL_TARGET, its target attribute, and
// includes this file inside its anonymous namespace, so that its kernels
// are inlined into it: called through pointers, the calls between the parts
// cost a short text a good part of its time.

// The pieces after the first; defined below.
template <class Kernels>
[[gnu::noinline]] RUVEDAZ_KERNEL_TARGET int32_t
valueFromTheEndAfterFirst(const Kernels &kernels, const uint8_t *text, size_t len, size_t to,
                          unsigned endPhase, uint32_t after, uint32_t value);

// The map of text[from .. len), the last piece, from is 0 or
// len - kChkFirstPieceLen, and the phase it starts in: from the kernels' own
// lastPiece where they have one, else from the count of the whole text.
template <class Kernels>
RUVEDAZ_KERNEL_TARGET inline ChkLastPiece lastPieceOf(const Kernels &kernels, const uint8_t *text,
                                                      size_t len, size_t from) {
    if constexpr (requires { Kernels::lastPiece(text, len, from); }) {
        return Kernels::lastPiece(text, len, from);
    } else {
        const auto endPhase = static_cast<unsigned>((len - kernels.skipped(text, len)) & 3U);
        const ChkMap map = kernels.pieceMap(text + from, len - from, endPhase);
        return {map, (endPhase - static_cast<unsigned>(map.counted)) & 3U};
    }
}

// The check value of text[0 .. len), len >= kChkFastMinLen, taken from the
// end of the text first, with kernels that have the members value, skipped
// and pieceMap of ChkKernels (and may have lastPiece).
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
    const size_t from = len > kChkFirstPieceLen ? len - kChkFirstPieceLen : 0;
    const ChkLastPiece last = lastPieceOf(kernels, text, len, from);
    // The first piece ends most member text, and a text of one piece is
    // done from 0; the rest out of line, so that this path needs no stack
    // frame.
    if (last.map.m == 0 || from == 0) return static_cast<int32_t>(last.map.a);
    return valueFromTheEndAfterFirst(kernels, text, len, from, last.phase, last.map.m, last.map.a);
}

// The pieces before text[to ..), whose map is v -> after v + value and
// whose first counted byte is in phase endPhase; then, where the multipliers
// do not get to 0 soon, the text before them folded from its start.
template <class Kernels>
[[gnu::noinline]] RUVEDAZ_KERNEL_TARGET int32_t
valueFromTheEndAfterFirst(const Kernels &kernels, const uint8_t *text, size_t len, size_t to,
                          unsigned endPhase, uint32_t after, uint32_t value) {
    while (static_cast<size_t>(std::countr_zero(after)) * kChkBytesPerTwo >= len - to) {
        const size_t from = to > kChkPieceLen ? to - kChkPieceLen : 0;
        const ChkMap piece = kernels.pieceMap(text + from, to - from, endPhase);
        value += after * piece.a;
        after *= piece.m;
        if (after == 0 || from == 0) return static_cast<int32_t>(value);
        to = from;
        endPhase = (endPhase - static_cast<unsigned>(piece.counted)) & 3U;
    }
    const auto before = static_cast<uint32_t>(kernels.value(text, 0, static_cast<int32_t>(to)));
    return static_cast<int32_t>(after * before + value);
}

#undef RUVEDAZ_KERNEL_TARGET
