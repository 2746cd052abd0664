// SPDX-License-Identifier: MIT
// The clock behind QX_getKey; in the test build replaceable, so that tests
// can produce seeds for any instant and make the clock fail.
#ifndef RUVEDAZ_STREAM_CLOCK_H
#define RUVEDAZ_STREAM_CLOCK_H

#include <cstdint>

#include "frame/test_seams.h"

namespace ruvedaz::detail {

// The eight broken-down UTC fields a KeySeed carries, in its order.
struct TimeFields {
    int year; // years since 1900
    int yearDay;
    int weekDay;
    int month;
    int monthDay;
    int hour;
    int minute;
    int second;
};

// Reads the current calendar time in seconds since 1970-01-01 UTC; false when
// the clock fails.
using ClockFn = bool (*)(int64_t *now);

#if RUVEDAZ_TEST_SEAMS
// Test build only: installs a clock; nullptr restores the system clock.
void setClockForTesting(ClockFn clock);
#endif

// Thread-safe UTC conversion; false when the instant cannot be represented.
bool toUtc(int64_t now, TimeFields *out);

// The current time from the installed clock, converted to UTC.
bool currentUtc(TimeFields *out);

} // namespace ruvedaz::detail

#endif
