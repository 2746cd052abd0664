// SPDX-License-Identifier: MIT
#include "chk/chkvalue.h"

#include "frame/cpu_features.h"
#include "ruvedaz.h"

#include <bit>
#include <cstring>

namespace ruvedaz::detail {

// In the test build each choice is also recorded (frame/test_seams.h).
ChkKernels selectChkKernels(uint32_t features) {
#if RUVEDAZ_KERNELS_X86
    if ((features & kCpuAvx2) != 0) {
        RUVEDAZ_RECORD_KERNEL(kFamilyAvx2);
        return {chkValue_avx2, chkSkipped_avx2, chkPieceMap_avx2};
    }
#endif
#if RUVEDAZ_KERNELS_NEON
    if ((features & kCpuNeon) != 0) {
        RUVEDAZ_RECORD_KERNEL(kFamilyNeon);
        return {chkValue_neon, chkSkipped_neon, chkPieceMap_neon};
    }
#endif
    static_cast<void>(features);
    RUVEDAZ_RECORD_KERNEL(kFamilyScalar);
    return {chkValue_scalar, chkSkipped_scalar, chkPieceMap_scalar};
}

namespace {
#define RUVEDAZ_KERNEL_TARGET
#include "chk/chkvalue_template.h"
} // namespace

int32_t chkValueFromTheEnd(const ChkKernels &kernels, const uint8_t *text, size_t len) {
    return valueFromTheEnd(kernels, text, len);
}

namespace {

// Every CPU without the widest kernels, and the first call of a process,
// whose detection is a call: out of line, so that the common path needs no
// stack frame (six registers saved and restored, inlined).
[[gnu::noinline]] int32_t fromTheEndDispatched(const uint8_t *text, size_t len) {
    return chkValueFromTheEnd(selectChkKernels(cpuFeatures()), text, len);
}

} // namespace

// The best kernels at run time, from the cached feature word.
int32_t calcChkValue(const uint8_t *text, int32_t start, int32_t end) {
    // The kernels take spans within the text: from index 0 on.
    // end <= start first, so that end - start cannot overflow.
    if (start < 0 || end <= start || end - start < kChkFastMinLen)
        return chkValue_scalar(text, start, end);
    const auto len = static_cast<size_t>(end - start);
    [[maybe_unused]] const uint32_t word = g_cpuFeatureWord.load(std::memory_order_relaxed);
#if RUVEDAZ_KERNELS_X86
    if (cpuHasDetected(word, kCpuAvx2)) [[likely]] {
        RUVEDAZ_RECORD_KERNEL(kFamilyAvx2);
        return chkValueFromTheEnd_avx2(text + start, len);
    }
#elif RUVEDAZ_KERNELS_NEON
    if (cpuHasDetected(word, kCpuNeon)) [[likely]] {
        RUVEDAZ_RECORD_KERNEL(kFamilyNeon);
        return chkValueFromTheEnd_neon(text + start, len);
    }
#endif
    return fromTheEndDispatched(text + start, len);
}

namespace {

// "00" to "99": the digits are written two at a time, from the last.
struct DigitPairs {
    uint8_t bytes[200];
};
constexpr DigitPairs makeDigitPairs() {
    DigitPairs t{};
    for (unsigned i = 0; i < 100; ++i) {
        t.bytes[2 * i] = static_cast<uint8_t>('0' + i / 10);
        t.bytes[2 * i + 1] = static_cast<uint8_t>('0' + i % 10);
    }
    return t;
}
constexpr DigitPairs kDigitPairs = makeDigitPairs();

// 1 to 10: floor(log10) from the bit width, one less at most, then put
// right by one compare; a loop over the powers cost a compare per digit.
constexpr uint32_t kPow10[10] = {1,      10,      100,      1000,      10000,
                                 100000, 1000000, 10000000, 100000000, 1000000000};
int digitCount(uint32_t magnitude) {
    const int t = (static_cast<int>(std::bit_width(magnitude | 1U)) * 1233) >> 12;
    return t + ((magnitude | 1U) >= kPow10[t] ? 1 : 0); // | 1: 0 has a digit too
}

// m / 10^8 for m < 2^32 in fixed point with 57 fraction bits: the integer
// part is m / 10^8, and each multiply of the fraction by 100 brings the next
// two digits into the integer part. Rounded up, the fraction is off by less
// than 2^32 / 2^57 * 0.25 < 10^-8, which keeps all of the last eight digits
// exact (checked for every m from 10^7 on, where this way starts). One
// multiply per pair, where the divisions by powers of ten took several each.
constexpr uint64_t kFractionOf1e8 = (uint64_t{1} << 57) / 100000000U + 1;
constexpr uint64_t kFractionMask = (uint64_t{1} << 57) - 1;

} // namespace

int32_t writeChkValue(uint8_t *text, int32_t valuePos, int32_t value) {
    // "%d" by hand: ASCII whatever the locale, and INT32_MIN needs no negation
    // in signed arithmetic.
    uint32_t magnitude =
        value < 0 ? 0U - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    uint8_t *p = text + valuePos;
    if (value < 0) *p++ = '-';
    uint8_t *const end = p + digitCount(magnitude);
    uint8_t *d = end;
    // Most check values have nine or ten digits: their last eight lie within
    // the digits.
    if (magnitude >= 10000000U) {
        uint64_t y = uint64_t{magnitude} * kFractionOf1e8;
        d = end - 8;
        magnitude = static_cast<uint32_t>(y >> 57);
        for (int pair = 0; pair < 4; ++pair) {
            y = (y & kFractionMask) * 100U;
            std::memcpy(d + 2 * pair, kDigitPairs.bytes + 2 * (y >> 57), 2);
        }
    }
    while (magnitude >= 100) {
        const uint32_t pair = magnitude % 100U;
        magnitude /= 100U;
        d -= 2;
        std::memcpy(d, kDigitPairs.bytes + 2 * pair, 2);
    }
    if (magnitude >= 10)
        std::memcpy(d - 2, kDigitPairs.bytes + 2 * magnitude, 2);
    else if (d != p) // d == p: the eight digits were all
        d[-1] = static_cast<uint8_t>('0' + magnitude);
    p = end;
    *p++ = '}';
    *p = 0; // not counted: the new length ends at the brace
    return static_cast<int32_t>(p - text);
}

bool planChkValue(const uint8_t *text, int32_t length, ChkPlan *plan) {
    if (text == nullptr) return false;
    const int32_t valuePos = findValueStart(text, length);
    if (!format::chkCompletionFits(valuePos)) return false;
    const int32_t keyStart = findLastKeyStart(text, length, valuePos);
    if (keyStart < 0) return false;
    *plan = ChkPlan{valuePos, calcChkValue(text, 0, keyStart)};
    return true;
}

int32_t appendChkValue(uint8_t *text, int32_t length) {
    ChkPlan plan{};
    if (!planChkValue(text, length, &plan)) return -1;
    return writeChkValue(text, plan.valuePos, plan.value);
}

} // namespace ruvedaz::detail

extern "C" int32_t RUVEDAZ_CALL QX_checkChkValue(const uint8_t *text, int32_t len,
                                                 int32_t expected) {
    using namespace ruvedaz::detail;
    if (text == nullptr) return -1;
    const int32_t keyStart = findLastKeyStart(text, len, -1);
    if (keyStart < 0) return -1;
    return calcChkValue(text, 0, keyStart) == expected ? 0 : -1;
}
