// SPDX-License-Identifier: MIT
// The check value: any text and length. Verification answers 0 or -1 only,
// the dispatched computation equals the scalar reference, and completion
// either rejects the text untouched or writes at most 13 bytes from the value
// position, after which the text verifies with the value written and a
// second completion changes nothing.
#include <fuzzer/FuzzedDataProvider.h>

#include "chk/chkvalue.h"
#include "frame/cpu_features.h"
#include "fuzz_support.h"
#include "ruvedaz.h"

namespace ruvedaz::fuzz {
namespace {

constexpr size_t kRoom = RUVEDAZ_CHK_ROOM;

// Every kernel this machine has, one per input: all of them, SSE2 only, or
// the scalar reference alone.
constexpr uint32_t kMasks[] = {~0U, kCpuSse2, 0U};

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
    // at most 13 bytes from the value position, nothing else.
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
    FuzzedDataProvider fdp(input, size);
    const auto mode = fdp.ConsumeIntegral<uint8_t>();
    const auto expected = fdp.ConsumeIntegral<int32_t>();
    const auto rawLen = fdp.ConsumeIntegral<int32_t>();
    const auto from = fdp.ConsumeIntegral<uint16_t>();
    const auto roomFill = fdp.ConsumeIntegral<uint8_t>();
    const Bytes text = fdp.ConsumeRemainingBytes<uint8_t>();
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

    const int32_t start = size32 == 0 ? 0 : static_cast<int32_t>(from % (text.size() + 1));
    for (const int32_t s : {0, start})
        FUZZ_CHECK(calcChkValue(text.data(), s, size32) == chkValue_scalar(text.data(), s, size32));

    completionKeepsContract(text, len, roomFill);
    return 0;
}
