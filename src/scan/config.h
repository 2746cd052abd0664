// SPDX-License-Identifier: MIT
// The scanner's fixed sizes and the options as its parts read them.
#ifndef RUVEDAZ_SCAN_CONFIG_H
#define RUVEDAZ_SCAN_CONFIG_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "ruvedaz.h"
#include "ruvedaz/detail/format.h"
#include "ruvedaz/scan.hpp"

// A WebAssembly module has one thread, and MinGW's libstdc++ with the win32
// thread model has no std::thread: there every job runs on the caller's.
#if defined(__wasm__) || (defined(__MINGW32__) && !defined(_GLIBCXX_HAS_GTHREADS))
#define RUVEDAZ_SCAN_THREADS 0
#else
#define RUVEDAZ_SCAN_THREADS 1
#endif

namespace ruvedaz::scan::detail {

constexpr size_t kSeedLen = RUVEDAZ_SEED_LEN;
constexpr size_t kHeaderLen = RUVEDAZ_FORMAT_BK_HEADER_LEN;
constexpr uint64_t kWindow = 16;
// Keys up to this length have the per-phase tables of likely text.
constexpr uint32_t kMaxTextKey = 64;
constexpr size_t kMinTextLen = 2 * kWindow;
constexpr size_t kMinFindingLen = ScanOptions::kMinFindingLen;
constexpr size_t kMaxFindingLen = ScanOptions::kMaxFindingLen;
// Bytes before a start offset a decision reads: a text run begins at most
// 15 bytes before its window, whose 16 predecessors tell its owner.
constexpr uint64_t kLookback = 2 * kWindow;
// Bytes per thread and chunk.
constexpr uint64_t kChunkPerJob = uint64_t{4} << 20;
// Start offsets each thread takes at a time: seeds first, then the rest.
constexpr uint64_t kRound = uint64_t{256} << 10;
// With threads, a whole chunk: a round costs two wake-ups, and each waits
// for the slowest thread.
constexpr uint64_t kJobRound = kChunkPerJob;
// Parts of a round per thread, taken as threads come free.
constexpr uint64_t kPartsPerJob = 4;
// Seeds adopted per step of a round at most (see StreamScanner::Impl::process): with
// maxSeedKeys in use, a stream holds at most maxSeedKeys + kSeedsPerRound
// seed keys at once.
constexpr size_t kSeedsPerRound = 32;
// Ranges shorter than this are not split among threads.
constexpr uint64_t kMinJobRange = uint64_t{256} << 10;

class WindowKeys;

struct Config {
    size_t maxLen;
    size_t minText;
    double threshold;
    bool unverifiedBlobs;
    bool decoded;
    std::optional<int64_t> seedsFrom;
    std::optional<int64_t> seedsUntil;
    size_t maxSeedKeys;
    unsigned jobs;
    // The keys of ScanOptions::keyWindow, or null.
    std::shared_ptr<const WindowKeys> window;
    // The bytes after a start offset a decision may read.
    uint64_t reach;
    // Start offsets examined per round (ScanOptions::chunkSize resolved).
    uint64_t chunk;
};

// The options checked and resolved; throws std::invalid_argument for those
// out of range.
Config makeConfig(const ScanOptions &o);

} // namespace ruvedaz::scan::detail

#endif
