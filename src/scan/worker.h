// SPDX-License-Identifier: MIT
// The worker: examines one range of start offsets of the bytes the scanner
// holds and decides, for each, whether a seed, a blob or a message under a
// key in use starts there. One per thread; findings go to its own list.
#ifndef RUVEDAZ_SCAN_WORKER_H
#define RUVEDAZ_SCAN_WORKER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ruvedaz/scan.hpp"
#include "scan/config.h"
#include "scan/key_tables.h"
#include "scan/window_keys.h"

namespace ruvedaz::scan::detail {

// The bytes of one segment the scanner holds: stream offsets [base, end).
struct View {
    const uint8_t *data;
    uint64_t base;
    uint64_t end;
    uint64_t segStart; // <= base only when base is the segment's start
    [[nodiscard]] const uint8_t *at(uint64_t offset) const { return data + (offset - base); }
};

struct MemberResult {
    bool verified = false;
    size_t length = 0;    // the completed text, when verified
    size_t textLen = 0;   // member-text bytes from the start
    size_t failedEnd = 0; // the last end whose check value did not verify, or 0
    // The text was read to its end, a byte member text cannot hold (at
    // textLen), or to avail; lastEnd: the last '}' after a digit in it, or 0.
    bool readToEnd = false;
    size_t lastEnd = 0;
};

class Worker {
public:
    explicit Worker(const Config &cfg) : cfg_(cfg) {}

    std::vector<Finding> findings;
    // Where the view's end is the end of the bytes: the least start whose
    // blob or member text read on to it, shorter than maxLen, without a
    // verdict.
    uint64_t open = UINT64_MAX;

    // Decoded text it keeps between rounds at most; more is released, so
    // that a scanner between calls holds little beside its stream's bytes.
    static constexpr size_t kKeptText = size_t{64} << 10;
    void releaseText();

    // Seeds that start in [from, to).
    void seeds(const View &v, uint64_t from, uint64_t to);
    // Blobs, messages and likely text under keys that start in [from, to).
    void others(const View &v, uint64_t from, uint64_t to, const KeySet &set);
    // Verified messages under the keys of a time window that start in
    // [from, to) (window_worker.cpp).
    void windowed(const View &v, uint64_t from, uint64_t to, const WindowKeys &w);

private:
    const Config &cfg_;
    const KeySet *set_ = nullptr;
    std::vector<uint8_t> scratch_;
    // Window keys under which a message may start, from the window kernel.
    std::vector<WindowHit> hits_;
    // Member text under a known key that was read on without verifying: a
    // later start in the same key phase inside it reads the same bytes the
    // same way, so when no '}' after a digit lies past it, nothing can
    // verify there and it is not read again.
    struct OpenRun {
        const KeyTables *t = nullptr;
        uint64_t from = 0;
        uint64_t end = 0;     // where the text stopped
        uint64_t lastEnd = 0; // the last '}' after a digit, or from
        uint64_t viewEnd = 0; // when it stopped at the bytes' end, else 0
    };
    std::array<OpenRun, 16> runs_{};
    enum class Inside { no, toByte, toViewEnd };
    // A start's slot in runs_: its key phase, folded.
    [[nodiscard]] size_t runOf(const KeyTables &t, uint64_t s) const {
        return static_cast<size_t>((s % t.n) % runs_.size());
    }
    [[nodiscard]] Inside insideRun(const KeyTables &t, uint64_t s, uint64_t viewEnd) const;
    void keepRun(const KeyTables &t, uint64_t s, const MemberResult &r, uint64_t viewEnd);

    void seedAt(const View &v, uint64_t s);
    [[nodiscard]] bool stillOpen(const MemberResult &r, size_t avail) const;
    void blobAt(const View &v, uint64_t s);
    void bracesAt(const View &v, uint64_t s);
    static Finding keyed(const ActiveKey &k, uint64_t offset, uint64_t length);
    void finishText(Finding &f, size_t len) const;
    void growScratch(size_t n);
    MemberResult member(const uint8_t *enc, size_t avail, const uint8_t *key, uint32_t n);
    // The windows from w (a multiple of the window) that start before to,
    // and one whose first kFirst bytes left acc of its phases.
    template <unsigned kFirst, class Bits>
    void textWindows(const View &v, uint64_t w, uint64_t to, const TextGroup &g, const Bits *q);
    template <unsigned kFirst, class Bits>
    void textWindow(const View &v, uint64_t w, const TextGroup &g, const Bits *q, uint64_t acc);
    void textRun(const View &v, uint64_t w, const ActiveKey &k, uint32_t f);
    void windowMessage(const View &v, uint64_t s, size_t avail, const WindowKey &k);
};

// Finding::seedTime, timeLast and timeCount of a message under a window key.
void setTime(Finding &f, const WindowKey &k);

} // namespace ruvedaz::scan::detail

#endif
