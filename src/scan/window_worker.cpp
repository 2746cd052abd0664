// SPDX-License-Identifier: MIT
// Messages under the keys of a time window. The window kernel
// (window_kernels.h) gives, for each offset, the window keys under which a
// message could start there and still verify (on random bytes about 1 in
// 1,000 of the 2.3 keys a day's window lists an offset, of the 16 a week's);
// those go to the same check as under a known key. Likely text is not tried:
// under a hundred thousand keys it would be noise.
#include <algorithm>

#include "scan/seed.h"
#include "scan/window_kernels.h"
#include "scan/worker.h"

namespace ruvedaz::scan::detail {

void setTime(Finding &f, const WindowKey &k) {
    f.seedTime = civilFromEpoch(k.first).utc;
    f.timeLast = civilFromEpoch(k.last).utc;
    f.timeCount = k.seconds;
}

void Worker::windowed(const View &v, uint64_t from, uint64_t to, const WindowKeys &w) {
    if (v.end < 3) return;
    const WindowTable &t = w.table();
    const WindowKernels &kernels = windowKernels();
    // Offsets a call covers at most: its hits count offsets in 32 bits.
    constexpr uint64_t kCall = uint64_t{1} << 20;
    const size_t cap = std::max<size_t>(4096, 2 * t.mostPerPair);
    if (hits_.size() < cap) hits_.resize(cap);
    const uint64_t stop = std::min(to, v.end - 2);
    for (uint64_t s = from; s < stop;) {
        size_t n = 0;
        const size_t done = kernels.hits(v.at(s), static_cast<size_t>(std::min(stop - s, kCall)),
                                         static_cast<size_t>(v.end - s), cfg_.maxLen, t,
                                         hits_.data(), hits_.size(), &n);
        for (size_t i = 0; i < n; ++i) {
            const uint64_t at = s + hits_[i].offset;
            const auto avail = static_cast<size_t>(std::min<uint64_t>(v.end - at, cfg_.maxLen));
            windowMessage(v, at, avail, t.keys[hits_[i].key]);
        }
        s += done;
    }
}

void Worker::windowMessage(const View &v, uint64_t s, size_t avail, const WindowKey &k) {
    const MemberResult r = member(v.at(s), avail, k.key.data(), RUVEDAZ_KEY_LEN);
    if (!r.verified) return;
    Finding f;
    f.kind = FindingKind::message;
    f.offset = s;
    f.length = r.length;
    f.key.assign(k.key.begin(), k.key.end());
    f.keySource = KeySource::time;
    f.verified = true;
    setTime(f, k);
    finishText(f, r.length);
    findings.push_back(std::move(f));
}

} // namespace ruvedaz::scan::detail
