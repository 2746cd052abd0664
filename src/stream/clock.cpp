#include "stream/clock.h"

#include <atomic>
#include <ctime>
#include <limits>

namespace ruvedaz {

namespace {

bool systemClock(int64_t *now) {
    const std::time_t t = std::time(nullptr);
    if (t == static_cast<std::time_t>(-1)) return false;
    *now = static_cast<int64_t>(t);
    return true;
}

// Atomic so that a test swapping the clock is not a data race with readers.
std::atomic<ClockFn> installedClock{&systemClock};

} // namespace

void setClockForTesting(ClockFn clock) {
    installedClock.store(clock != nullptr ? clock : &systemClock, std::memory_order_release);
}

bool toUtc(int64_t now, TimeFields *out) {
    if (now < static_cast<int64_t>(std::numeric_limits<std::time_t>::min()) ||
        now > static_cast<int64_t>(std::numeric_limits<std::time_t>::max()))
        return false;
    const auto t = static_cast<std::time_t>(now);
    std::tm tm{};
    // Each call converts into its own record: the shared one of gmtime would
    // race between threads.
#if defined(_WIN32)
    if (gmtime_s(&tm, &t) != 0) return false;
#else
    if (gmtime_r(&t, &tm) == nullptr) return false;
#endif
    *out = TimeFields{tm.tm_year, tm.tm_yday, tm.tm_wday, tm.tm_mon,
                      tm.tm_mday, tm.tm_hour, tm.tm_min,  tm.tm_sec};
    return true;
}

bool currentUtc(TimeFields *out) {
    int64_t now = 0;
    if (!installedClock.load(std::memory_order_acquire)(&now)) return false;
    return toUtc(now, out);
}

} // namespace ruvedaz
