// SPDX-License-Identifier: MIT
#include "stream/clock.h"

#include <atomic>
#include <ctime>
#include <limits>

namespace ruvedaz::detail {

namespace {

// 32-bit MinGW defaults to a 32-bit time_t, which ends in January 2038: on
// Windows the 64-bit calls are named explicitly.
#if defined(_WIN32)
using WideTime = __time64_t;
#else
using WideTime = std::time_t;
#endif

#if defined(__wasm__)
// A WebAssembly module has no clock of its own: whoever loads it passes the
// time in, whole seconds since 1970 as a double (exact to 2^53), or NaN when
// it has none. time_t is 64-bit there, so dates after 2038 are kept.
extern "C" __attribute__((import_module("ruvedaz"), import_name("now"))) double
ruvedazImportedNow();

bool systemClock(int64_t *now) {
    const double t = ruvedazImportedNow();
    // False for NaN too; the bounds are doubles within 64 bits.
    if (!(t >= -9.2e18 && t <= 9.2e18)) return false;
    *now = static_cast<int64_t>(t);
    return true;
}
#else
bool systemClock(int64_t *now) {
#if defined(_WIN32)
    const WideTime t = _time64(nullptr);
#else
    const WideTime t = std::time(nullptr);
#endif
    if (t == static_cast<WideTime>(-1)) return false;
    *now = static_cast<int64_t>(t);
    return true;
}
#endif

#if RUVEDAZ_TEST_SEAMS
// Atomic so that a test swapping the clock is not a data race with readers.
std::atomic<ClockFn> installedClock{&systemClock};
#endif

} // namespace

#if RUVEDAZ_TEST_SEAMS
void setClockForTesting(ClockFn clock) {
    installedClock.store(clock != nullptr ? clock : &systemClock, std::memory_order_release);
}
#endif

bool toUtc(int64_t now, TimeFields *out) {
    if (now < static_cast<int64_t>(std::numeric_limits<WideTime>::min()) ||
        now > static_cast<int64_t>(std::numeric_limits<WideTime>::max()))
        return false;
    const auto t = static_cast<WideTime>(now);
    std::tm tm{};
    // Each call converts into its own record: the shared one of gmtime would
    // race between threads. The Windows one covers 1970 to 3000 only.
#if defined(_WIN32)
    if (_gmtime64_s(&tm, &t) != 0) return false;
#else
    if (gmtime_r(&t, &tm) == nullptr) return false;
#endif
    *out = TimeFields{tm.tm_year, tm.tm_yday, tm.tm_wday, tm.tm_mon,
                      tm.tm_mday, tm.tm_hour, tm.tm_min,  tm.tm_sec};
    return true;
}

bool currentUtc(TimeFields *out) {
    int64_t now = 0;
#if RUVEDAZ_TEST_SEAMS
    if (!installedClock.load(std::memory_order_acquire)(&now)) return false;
#else
    if (!systemClock(&now)) return false;
#endif
    return toUtc(now, out);
}

} // namespace ruvedaz::detail
