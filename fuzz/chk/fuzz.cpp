// SPDX-License-Identifier: MIT
// The check value. Every kernel this machine has must give the scalar
// reference's value, skipped count and piece maps, on short texts from the
// input and on long ones that a Prng writes to the input's design: quotes
// (which are skipped) around every multiple of the vector and piece lengths,
// and multipliers that are odd over a chosen stretch from the end, which
// decides how far the value taken from the end must go. On any text and
// length, verification answers 0 or -1 only, and completion either rejects
// the text untouched or writes at most RUVEDAZ_CHK_ROOM bytes from the value
// position, after which the text verifies with the value written and a
// second completion changes nothing.
#include <algorithm>

#include "chk/chkvalue.h"
#include "frame/cpu_features.h"
#include "fuzz_support.h"
#include "ruvedaz.h"

namespace ruvedaz::fuzz {
namespace {

constexpr size_t kRoom = RUVEDAZ_CHK_ROOM;

// Every kernel this machine has, one per input for the dispatch point: all
// of them, SSE2 only, or the scalar reference alone.
constexpr uint32_t kMasks[] = {~0U, kCpuSse2, 0U};

// Long enough for many rounds of any per-byte quote counter.
constexpr size_t kLongText = size_t{32} << 10;
// The widest kernel's vector, which its loops step by.
constexpr size_t kVector = kChkPieceReach;

// The kernel families of this build that this CPU runs, called directly.
struct Families {
    ChkKernels list[2];
    size_t count = 0;
};
const Families &machineFamilies() {
    static const Families families = [] {
        setCpuFeatureMask(~0U);
        const uint32_t features = cpuFeatures();
        Families f;
        for (const uint32_t feature : {uint32_t{kCpuAvx2}, uint32_t{kCpuNeon}})
            if ((features & feature) != 0) f.list[f.count++] = selectChkKernels(feature);
        return f;
    }();
    return families;
}

bool sameMap(ChkMap x, ChkMap y) { return x.m == y.m && x.a == y.a && x.counted == y.counted; }

// Each family against the scalar reference on text[0 .. size): the value of
// the whole and of the span from..to, the skipped count, the value from the
// end, and the map of a piece of length piece at pieceAt.
void familiesAgree(const Bytes &text, size_t from, size_t to, size_t pieceAt, size_t piece,
                   unsigned phase) {
    const uint8_t *t = text.data();
    const auto size = static_cast<int32_t>(text.size());
    const auto s = static_cast<int32_t>(from);
    const auto e = static_cast<int32_t>(to);
    const int32_t whole = chkValue_scalar(t, 0, size);
    const int32_t span = chkValue_scalar(t, s, e);
    const size_t skipped = chkSkipped_scalar(t, text.size());
    // A piece shorter than the reach may read up to it.
    const bool pieceFits = piece != 0 && pieceAt + std::max(piece, kChkPieceReach) <= text.size();
    const ChkMap map = pieceFits ? chkPieceMap_scalar(t + pieceAt, piece, phase) : ChkMap{};
    for (size_t i = 0; i < machineFamilies().count; ++i) {
        const ChkKernels &k = machineFamilies().list[i];
        FUZZ_CHECK(k.value(t, 0, size) == whole);
        FUZZ_CHECK(k.value(t, s, e) == span);
        FUZZ_CHECK(k.skipped(t, text.size()) == skipped);
        if (size >= kChkFastMinLen) FUZZ_CHECK(chkValueFromTheEnd(k, t, text.size()) == whole);
        if (pieceFits) FUZZ_CHECK(sameMap(k.pieceMap(t + pieceAt, piece, phase), map));
    }
    for (const uint32_t mask : kMasks) {
        setCpuFeatureMask(mask);
        FUZZ_CHECK(calcChkValue(t, 0, size) == whole);
        FUZZ_CHECK(calcChkValue(t, s, e) == span);
    }
    setCpuFeatureMask(~0U);
}

// A long text: bytes of one of several kinds, then quotes placed by period
// or by density.
Bytes designedText(Choices &c, Prng &prng) {
    const size_t len =
        c.flag()
            ? c.inRange(kChkFastMinLen, kLongText)
            : c.near({kChkFastMinLen, kChkFirstPieceLen + kChkPieceLen,
                      kChkFirstPieceLen + 2 * kChkPieceLen, kChkFirstPieceLen + 4 * kChkPieceLen},
                     kChkPieceLen, 1, 16 * kChkPieceLen);
    Bytes text(len);
    prng.fill(text.data(), len);
    // Odd bytes make odd multipliers, which keep the value from the end
    // going; over all of the text it gives up and folds from the start.
    const size_t oddFromEnd = c.near({0, kChkFirstPieceLen, kChkFirstPieceLen + kChkPieceLen,
                                      kChkFirstPieceLen + 3 * kChkPieceLen, len},
                                     kChkBytesPerTwo, 0, len);
    for (size_t i = len - std::min(oddFromEnd, len); i < len; ++i) text[i] |= 1U;
    if (c.flag()) // printable, as member text is
        for (uint8_t &b : text) b = static_cast<uint8_t>(0x20 + b % 0x5F);

    const uint8_t quote = c.flag() ? '"' : '\'';
    if (c.flag()) {
        // Around every multiple of a length the kernels step by, counted
        // from the start or from the end.
        const size_t period = c.near({kChkBytesPerTwo, kVector, kChkFirstPieceLen, kChkPieceLen,
                                      static_cast<size_t>(kChkFastMinLen)},
                                     0, 1, 2 * kChkPieceLen);
        const size_t spread = c.inRange(0, 3);
        const bool fromEnd = c.flag();
        for (size_t m = period; m <= len; m += period) {
            const size_t at = m + prng.below(2 * spread + 1);
            if (at < spread || at - spread >= len) continue;
            text[fromEnd ? len - 1 - (at - spread) : at - spread] = quote;
        }
    } else {
        // One in 2^shift bytes: all of them, none, or between.
        const unsigned shift = c.integral<uint8_t>() % 10U;
        for (size_t i = 0; i < len; ++i)
            if (shift < 9 && prng.below(size_t{1} << shift) == 0) text[i] = quote;
    }
    return text;
}

int32_t lastColonPlusOne(const uint8_t *text, int32_t len) {
    for (int32_t i = len - 1; i >= 0; --i)
        if (text[i] == ':') return i + 1;
    return -1;
}

// The "%d" text completion wrote between the value position and the brace.
bool parseWritten(const uint8_t *p, size_t n, int32_t *value) {
    if (n == 0) return false;
    const bool negative = p[0] == '-';
    size_t i = negative ? 1 : 0;
    if (i == n) return false;
    int64_t v = 0;
    for (; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + (p[i] - '0');
        if (v > 2147483648LL) return false;
    }
    v = negative ? -v : v;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    *value = static_cast<int32_t>(v);
    return true;
}

void completionKeepsContract(const Bytes &text, int32_t len, uint8_t roomFill) {
    Guarded buf(text.data(), text.size(), kRoom);
    for (size_t i = 0; i < kRoom; ++i) buf[text.size() + i] = roomFill;
    const Bytes before = buf.block();

    const int32_t newLen = appendChkValue(buf.data(), len);
    const int32_t valuePos = lastColonPlusOne(text.data(), len < 0 ? 0 : len);
    if (newLen == -1) {
        FUZZ_CHECK(buf.block() == before);
        return;
    }
    FUZZ_CHECK(valuePos >= 0);
    const auto vp = static_cast<size_t>(valuePos);
    const auto nl = static_cast<size_t>(newLen);
    // "%d" is 1 to 11 characters, then the brace and the uncounted 0 byte:
    // within the room from the value position, nothing else.
    FUZZ_CHECK(nl >= vp + 2 && nl + 1 <= vp + kRoom);
    FUZZ_CHECK(buf[nl - 1] == '}' && buf[nl] == 0);
    for (size_t i = 0; i < before.size(); ++i) {
        const bool written = i >= buf.start() + vp && i <= buf.start() + nl;
        FUZZ_CHECK(written || buf.block()[i] == before[i]);
    }
    int32_t value = 0;
    FUZZ_CHECK(parseWritten(buf.data() + vp, nl - 1 - vp, &value));

    // A double quote just after the colon counts as the first of the two
    // quotes the scan looks for; the digits written over it no longer do.
    // Such text verifies and stays put only from its second completion on,
    // and that one rejects it when the quote was needed to find two.
    int32_t stableLen = newLen;
    if (before[buf.start() + vp] == '"') {
        const Bytes once = buf.block();
        stableLen = appendChkValue(buf.data(), newLen);
        if (stableLen == -1) {
            FUZZ_CHECK(buf.block() == once);
            FUZZ_CHECK(QX_checkChkValue(buf.data(), newLen, value) == -1);
            return;
        }
        const auto sl = static_cast<size_t>(stableLen);
        FUZZ_CHECK(parseWritten(buf.data() + vp, sl - 1 - vp, &value));
    }
    FUZZ_CHECK(QX_checkChkValue(buf.data(), stableLen, value) == 0);
    FUZZ_CHECK(QX_checkChkValue(buf.data(), stableLen + 1, value) == 0); // the 0 byte counted
    const Bytes completed = buf.block();
    FUZZ_CHECK(appendChkValue(buf.data(), stableLen) == stableLen);
    FUZZ_CHECK(buf.block() == completed);
}

} // namespace
} // namespace ruvedaz::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    using namespace ruvedaz;
    using namespace ruvedaz::fuzz;
    Choices c(input, size);
    const auto mode = c.integral<uint8_t>();
    const auto expected = c.integral<int32_t>();
    const auto rawLen = c.integral<int32_t>();
    const auto roomFill = c.integral<uint8_t>();

    // The input's own text, or a designed one that ends with it.
    const bool designed = (mode & 0x10U) != 0;
    const auto pieceChoice = c.integral<uint8_t>();
    const auto phase = c.integral<uint8_t>() % 4U;
    Bytes text;
    if (designed) {
        Prng prng = c.prng();
        text = designedText(c, prng);
    }
    // Around the first piece from the end and the pieces before it, or
    // anywhere. The length is known only once these choices have taken their
    // bytes; the marks are taken from the length before, a few bytes more,
    // which the spread covers. Marks below 0 wrap, and are then cut.
    const size_t guess = text.size() + c.rest().size();
    const size_t back = guess - kChkFirstPieceLen;
    size_t spanFrom = c.near({kChkPieceLen, back}, kVector, 0, guess);
    size_t spanTo = c.near({back, guess}, kVector, 0, guess);
    size_t pieceAt = c.near({0, guess - kChkPieceLen}, kVector, 0, guess);
    const Bytes literal = c.rest();
    text.insert(text.end(), literal.begin(), literal.end());
    spanFrom = std::min(spanFrom, text.size());
    spanTo = std::max(spanFrom, std::min(spanTo, text.size()));
    pieceAt = std::min(pieceAt, text.size());
    familiesAgree(text, spanFrom, spanTo, pieceAt, 1 + pieceChoice % kChkPieceLen, phase);
    const auto size32 = static_cast<int32_t>(text.size());
    setCpuFeatureMask(kMasks[(mode >> 2) % 3U]);

    // The whole text, a prefix of it, or a length of zero or below.
    int32_t len = size32;
    if ((mode & 3U) == 1U)
        len = size32 == 0 ? 0
                          : static_cast<int32_t>(static_cast<uint32_t>(rawLen) %
                                                 static_cast<uint32_t>(size32 + 1));
    if ((mode & 3U) == 2U) len = rawLen <= 0 ? rawLen : -rawLen;

    // Exactly len bytes, so that AddressSanitizer sees any read past them.
    const Bytes exact(text.begin(), text.begin() + (len > 0 ? len : 0));
    const int32_t r = QX_checkChkValue(exact.data(), len, expected);
    FUZZ_CHECK(r == 0 || r == -1);
    const int32_t keyStart = findLastKeyStart(exact.data(), len, -1);
    if (keyStart >= 0)
        FUZZ_CHECK(
            QX_checkChkValue(exact.data(), len, chkValue_scalar(exact.data(), 0, keyStart)) == 0);

    completionKeepsContract(text, len, roomFill);
    setCpuFeatureMask(~0U);
    return 0;
}
