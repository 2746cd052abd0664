// SPDX-License-Identifier: MIT
#include "scan/collector.h"

#include <algorithm>
#include <tuple>

#include "scan/config.h"

namespace ruvedaz::scan::detail {

bool findingLess(const Finding &a, const Finding &b) {
    return std::tie(a.offset, a.kind, a.length, a.key, a.verified) <
           std::tie(b.offset, b.kind, b.length, b.key, b.verified);
}

void Collector::add(std::vector<Finding> &&found) {
    std::sort(found.begin(), found.end(), findingLess);
    for (Finding &f : found) {
        if (f.verified && f.kind != FindingKind::seed)
            verified_.push_back({f.kind == FindingKind::blob ? f.offset + kHeaderLen : f.offset,
                                 f.offset + f.length, f.kind, f.key});
        pending_.push_back(std::move(f));
    }
    std::sort(verified_.begin(), verified_.end(),
              [](const Body &a, const Body &b) { return a.start < b.start; });
    std::stable_sort(pending_.begin(), pending_.end(), findingLess);
}

void Collector::deliver(uint64_t limit) {
    size_t i = 0;
    for (; i < pending_.size() && pending_[i].offset < limit; ++i) {
        Finding &f = pending_[i];
        if (!explained(f)) sink_(std::move(f));
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(i));
    // Bodies that end before every finding still to come are no longer needed.
    const uint64_t oldest = pending_.empty() ? limit : pending_.front().offset;
    std::erase_if(verified_, [&](const Body &b) { return b.end <= oldest; });
}

// A verified message that is a blob's body is that blob; text that
// overlaps verified text decoded the same way is part of it.
bool Collector::explained(const Finding &f) const {
    if (f.kind != FindingKind::message) return false;
    const uint64_t n = f.key.size();
    for (const Body &b : verified_) {
        if (b.start >= f.offset + f.length) break;
        if (b.key != f.key) continue;
        if (f.verified) {
            if (b.kind == FindingKind::blob && b.start == f.offset && b.end == f.offset + f.length)
                return true;
        } else if (b.end > f.offset && (b.start % n) == (f.offset % n)) {
            return true;
        }
    }
    return false;
}

} // namespace ruvedaz::scan::detail
