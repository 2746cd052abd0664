// SPDX-License-Identifier: MIT
// Internals of the time-seeded key, shared with the tests.
#ifndef RUVEDAZ_STREAM_KEY_H
#define RUVEDAZ_STREAM_KEY_H

#include <cstddef>
#include <cstdint>

#include "stream/clock.h"

namespace ruvedaz::detail {

// Stores value least significant byte first into dst[0..3].
void writeLe32(uint8_t *dst, uint32_t value);

// Writes value as "%08u" followed by a 0 byte; returns the digit count, 8..10.
size_t writeU32Padded8(uint8_t *dst, uint32_t value);

// Key bytes 0..11, further digits and the 0 byte (at most 15 bytes written).
void deriveKey(uint8_t *key, const TimeFields &t);

// The time fields of a received KeySeed; reads bytes 2..9 only.
TimeFields seedTimeFromBytes(const uint8_t *seed);

} // namespace ruvedaz::detail

#endif
