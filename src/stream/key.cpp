// SPDX-License-Identifier: MIT
// QX_getKey: the 12-byte key from the eight time bytes of a KeySeed.
#include "ruvedaz.h"
#include "ruvedaz/detail/format.h"
#include "stream/key.h"

namespace ruvedaz::detail {

void writeLe32(uint8_t *dst, uint32_t value) {
    dst[0] = static_cast<uint8_t>(value);
    dst[1] = static_cast<uint8_t>(value >> 8);
    dst[2] = static_cast<uint8_t>(value >> 16);
    dst[3] = static_cast<uint8_t>(value >> 24);
}

size_t writeU32Padded8(uint8_t *dst, uint32_t value) {
    // "%08u" by hand: ASCII digits whatever the locale, and no libc call.
    uint8_t digits[10];
    size_t count = 0;
    do {
        digits[count++] = static_cast<uint8_t>('0' + value % 10U);
        value /= 10U;
    } while (value != 0);
    while (count < 8) digits[count++] = '0';
    for (size_t i = 0; i < count; ++i) dst[i] = digits[count - 1 - i];
    dst[count] = 0;
    return count;
}

void deriveKey(uint8_t *key, const TimeFields &t) {
    // All products wrap modulo 2^32, as the peers compute them.
    const auto u = [](int v) { return static_cast<uint32_t>(v); };
    const uint32_t p = (u(t.yearDay) + u(t.hour) + 1U) * u(t.year) *
                       (u(t.weekDay) + u(t.minute) + 1U) * (u(t.month) + u(t.second) + 1U) *
                       u(t.monthDay);
    const uint32_t q = p * u(t.year) * (u(t.month) + 1U) * u(t.monthDay);
    writeLe32(key, p);
    writeU32Padded8(key + 4, q);
}

TimeFields seedTimeFromBytes(const uint8_t *seed) {
    // Every time byte counts as a signed 8-bit value: 0x80..0xFF are -128..-1.
    const auto s = [seed](int i) { return static_cast<int>(static_cast<int8_t>(seed[i])); };
    return TimeFields{s(RUVEDAZ_FORMAT_SEED_YEAR),      s(RUVEDAZ_FORMAT_SEED_YEAR_DAY),
                      s(RUVEDAZ_FORMAT_SEED_WEEK_DAY),  s(RUVEDAZ_FORMAT_SEED_MONTH),
                      s(RUVEDAZ_FORMAT_SEED_MONTH_DAY), s(RUVEDAZ_FORMAT_SEED_HOUR),
                      s(RUVEDAZ_FORMAT_SEED_MINUTE),    s(RUVEDAZ_FORMAT_SEED_SECOND)};
}

} // namespace ruvedaz::detail

extern "C" int32_t RUVEDAZ_CALL QX_getKey(uint8_t *key, uint8_t *seedOut, const uint8_t *seedIn) {
    using namespace ruvedaz::detail;
    if (key == nullptr || (seedOut == nullptr && seedIn == nullptr)) return 0;
    TimeFields t{};
    if (seedOut != nullptr) {
        TimeFields now{};
        if (!currentUtc(&now)) return 0;
        ruvedaz::format::seedWriteTime(seedOut, now.year, now.yearDay, now.weekDay, now.month,
                                       now.monthDay, now.hour, now.minute, now.second);
        // Year and day of year are read back from their seed bytes, so the
        // producer computes from the same signed bytes as the receiver; the
        // other six fields are always below 128 and keep their values.
        t = now;
        t.year = static_cast<int8_t>(static_cast<uint8_t>(now.year));
        t.yearDay = static_cast<int8_t>(static_cast<uint8_t>(now.yearDay));
    } else {
        t = seedTimeFromBytes(seedIn);
    }
    deriveKey(key, t);
    return RUVEDAZ_KEY_LEN;
}
