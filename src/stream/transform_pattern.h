// SPDX-License-Identifier: MIT
// Key patterns for the vector kernels of the stream transform.
//
// Let R be the key repeated without end, R[j] = key[j mod n]. A run that
// starts at key position k0 combines its byte i with R[k0 + i] and
// R[k0 + i + 2]; so W bytes at pattern position p need R[p .. p + W + 2), and
// both operands are plain unaligned loads, the second two bytes further on.
// No index arithmetic remains per byte, only one position per vector step
// that wraps by a whole number of periods.
//
// - Short keys (n <= kExpandMaxKey): R is written out into a stack buffer of
//   period L (a multiple of n, at least one step) plus one step and the two
//   bytes ahead, so that a step never reads past it.
// - Long keys: R is the key itself while the step stays inside it; the few
//   steps that cross the end of the key read a small window that holds the
//   end of the key followed by its start.
#ifndef RUVEDAZ_STREAM_TRANSFORM_PATTERN_H
#define RUVEDAZ_STREAM_TRANSFORM_PATTERN_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/cpu_features.h"
#include "frame/vector_masks.h"

namespace ruvedaz::detail::pattern {

// Longest key that is expanded; longer ones are read in place. The largest
// buffer is kExpandMaxKey + step + 2 bytes of stack. Up to this length a
// contiguous pattern is still a little faster than the key with its wrap
// window, and the copy stays small next to a long run.
constexpr uint32_t kExpandMaxKey = 1024;
constexpr size_t kMaxStep = 128;
constexpr size_t kExpandBufLen = kExpandMaxKey + kMaxStep + 2;

// Period of the expanded pattern: the smallest multiple of n that holds a
// whole step.
inline size_t expandedPeriod(uint32_t n, size_t step) {
    const size_t periods = (step + n - 1) / n;
    return periods * n;
}

// Long runs over keys whose period with the vector width is short instead
// lay the pattern out twice, R and R two bytes on, each at an address that
// makes every load of a step aligned: the period a multiple of the width as
// well as of n, so that no wrap moves the loads off the alignment. Each
// vector then costs two aligned loads and no shift, which beats one pattern
// with shifts, and the key read in place, while both patterns fit in the
// first-level cache. Odd keys longer than 128 bytes would need periods of
// 32 n, more than that cache holds for n around 1000, and keep the single
// pattern or the key in place.
constexpr size_t kPairMaxPeriod = 4096;
constexpr size_t kPairBufLen = kPairMaxPeriod + kMaxStep + 2;
// Writing both patterns costs about two periods of stores, which runs
// shorter than 16 KiB, or shorter than eight periods, do not win back.
constexpr size_t kPairMinLen = size_t{16} << 10;
constexpr size_t kPairMinPeriods = 8;

// The period of the two aligned patterns for a run of len bytes (the
// smallest multiple of n and of width, a power of two, that holds a whole
// step), or 0 where the single pattern serves it better.
inline size_t pairPeriod(size_t len, uint32_t n, size_t width, size_t step) {
    if (len < kPairMinLen || n > kPairMaxPeriod) return 0;
    size_t common = n;
    while (common % width != 0) common *= 2; // n times width / gcd(n, width)
    const size_t period = expandedPeriod(static_cast<uint32_t>(common), step);
    return period <= kPairMaxPeriod && len >= kPairMinPeriods * period ? period : 0;
}

// Writes R[0 .. total) into buf, doubling what is already written.
inline void expandKey(uint8_t *buf, const uint8_t *key, uint32_t n, size_t total) {
    size_t filled = total < n ? total : n;
    std::memcpy(buf, key, filled);
    while (filled < total) {
        const size_t chunk = filled < total - filled ? filled : total - filled;
        std::memcpy(buf + filled, buf, chunk);
        filled += chunk;
    }
}

// The window across the end of a long key: R[n - reach .. n + reach), with
// reach = step + 2 and n > reach.
inline void wrapWindow(uint8_t *window, const uint8_t *key, uint32_t n, size_t reach) {
    std::memcpy(window, key + (n - reach), reach);
    std::memcpy(window + reach, key, reach);
}

// Bytes before the next multiple of width in the output. Runs of at least
// kAlignMinLen bytes first transform that many bytes with one unaligned
// vector, keeping the input's own bytes past them (so that in-place runs are
// unharmed), and then store aligned: unaligned stores that cross cache lines
// cost about a tenth of the throughput of a long run.
constexpr size_t kAlignMinLen = 512;
inline size_t misalignment(const uint8_t *out, size_t width) {
    return (width - reinterpret_cast<uintptr_t>(out) % width) % width;
}

// True when a run is long enough and its output lies a little ahead of its
// input modulo a page. A forward loop then loads bytes whose page offsets
// match those of stores still in flight, and the CPU holds each such load
// back until the store has left (4K aliasing on x86). Such runs go
// backward, where the stores trail the loads' page offsets instead. Shorter
// runs lose less to it than the backward loop costs to start, and keep the
// forward loop. In place the distance is 0, so those runs always go forward.
constexpr size_t kAliasPage = 4096;
constexpr size_t kAliasReach = 512;
constexpr size_t kBackwardMinLen = 16 * 1024;
static_assert(kBackwardMinLen >= kAlignMinLen);
inline bool runsBackward(const uint8_t *out, const uint8_t *in, size_t len) {
    const size_t d =
        (reinterpret_cast<uintptr_t>(out) - reinterpret_cast<uintptr_t>(in)) % kAliasPage;
    return len >= kBackwardMinLen && d != 0 && d < kAliasReach;
}

// Runs of at least this many bytes store their aligned vectors with
// non-temporal stores, which bypass the caches: a run that long cannot stay
// in the last-level cache anyway, and an ordinary store would first read
// each line of the output from memory, a third stream at memory speed.
// Shorter runs keep ordinary stores, so that the caller finds its output in
// the caches. Runs that go backward keep ordinary stores too.
constexpr size_t kStreamMinLen = size_t{32} << 20;
#if RUVEDAZ_TEST_SEAMS
// The test build lowers the limit (setStreamMinLen), so that short runs
// reach the non-temporal loops.
extern std::atomic<size_t> g_streamMinLen;
inline bool streamsStores(size_t len) {
    return len >= g_streamMinLen.load(std::memory_order_relaxed);
}
#else
inline bool streamsStores(size_t len) { return len >= kStreamMinLen; }
#endif

// Keys of at least kKeyBlockMinKey bytes, in runs that pass over them at
// least twice and that stay below kKeyBlockMaxLen, go through the key
// kKeyBlockLen bytes at a time (runKeyBlocks), so that each block stays in
// a first-level cache of 32 KiB while every pass uses it. Keys that the
// cache nearly holds gain nothing from it, and from 4 MiB on the input and
// the output no longer come from the last-level cache fast enough for the
// key's reads to matter.
constexpr size_t kKeyBlockLen = size_t{8} << 10;
constexpr uint32_t kKeyBlockMinKey = 32U << 10;
constexpr size_t kKeyBlockMaxLen = size_t{4} << 20;
// No division: in the kernels' entry points its registers would cost the
// short runs a stack frame.
inline bool blocksKey(size_t len, uint32_t n) {
    return n >= kKeyBlockMinKey && len >= 2 * size_t{n} && len < kKeyBlockMaxLen;
}

// Key position after len bytes from k0. Both are below 2^31, so the sum fits
// in 32 bits, and a 32-bit division is the cheaper one on 64-bit CPUs.
inline uint32_t positionAfter(uint32_t k0, size_t len, uint32_t n) {
    return (k0 + static_cast<uint32_t>(len)) % n;
}

// The same for keys of up to 16 bytes, without the division, which costs as
// much as a short message: x mod n from the fraction of x / n that a 64-bit
// reciprocal gives, exact for every 32-bit x.
constexpr uint32_t kFastModMax = 16;
struct Reciprocals {
    uint64_t of[kFastModMax + 1];
};
constexpr Reciprocals makeReciprocals() {
    Reciprocals r{};
    for (uint32_t n = 1; n <= kFastModMax; ++n) r.of[n] = ~uint64_t{0} / n + 1; // 0 for n = 1
    return r;
}
inline constexpr Reciprocals kReciprocals = makeReciprocals();

#if defined(__SIZEOF_INT128__)
__extension__ using Uint128 = unsigned __int128;
#endif
inline uint32_t positionAfterShortKey(uint32_t k0, size_t len, uint32_t n) {
#if defined(__SIZEOF_INT128__)
    const uint64_t fraction = kReciprocals.of[n] * (k0 + static_cast<uint32_t>(len));
    return static_cast<uint32_t>((static_cast<Uint128>(fraction) * n) >> 64);
#else
    return positionAfter(k0, len, n);
#endif
}

} // namespace ruvedaz::detail::pattern

#endif
