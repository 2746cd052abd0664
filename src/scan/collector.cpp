// SPDX-License-Identifier: MIT
#include "scan/collector.h"

#include <algorithm>
#include <iterator>
#include <tuple>

#include "scan/config.h"

namespace ruvedaz::scan::detail {

bool findingLess(const Finding &a, const Finding &b) {
    return std::tie(a.offset, a.kind, a.length, a.key, a.verified) <
           std::tie(b.offset, b.kind, b.length, b.key, b.verified);
}

Collector::GroupKey Collector::groupOf(const std::vector<uint8_t> &key, uint64_t start) {
    return {std::string(key.begin(), key.end()), start % key.size()};
}

void Collector::Group::index() {
    std::sort(bodies.begin(), bodies.end(),
              [](const Body &a, const Body &b) { return a.start < b.start; });
    maxEnd.resize(bodies.size());
    uint64_t most = 0;
    for (size_t i = 0; i < bodies.size(); ++i) maxEnd[i] = most = std::max(most, bodies[i].end);
}

void Collector::add(std::vector<Finding> &&found) {
    std::sort(found.begin(), found.end(), findingLess);
    for (const Finding &f : found) {
        if (f.verified && f.kind != FindingKind::seed) {
            const uint64_t start = f.kind == FindingKind::blob ? f.offset + kHeaderLen : f.offset;
            verified_[groupOf(f.key, start)].bodies.push_back({start, f.offset + f.length, f.kind});
        }
    }
    for (auto &[key, group] : verified_) group.index();
    // Start offsets are examined in order, so what a later call adds starts
    // after everything pending: the list stays in order without a copy.
    if (pending_.empty()) {
        pending_ = std::move(found);
        return;
    }
    const bool inOrder = found.empty() || !findingLess(found.front(), pending_.back());
    pending_.insert(pending_.end(), std::make_move_iterator(found.begin()),
                    std::make_move_iterator(found.end()));
    if (!inOrder) std::stable_sort(pending_.begin(), pending_.end(), findingLess);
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
    for (auto g = verified_.begin(); g != verified_.end();) {
        if (std::erase_if(g->second.bodies, [&](const Body &b) { return b.end <= oldest; }) != 0)
            g->second.index();
        g = g->second.bodies.empty() ? verified_.erase(g) : std::next(g);
    }
}

// A verified message that is a blob's body is that blob; text that
// overlaps verified text decoded the same way (the same key and phase) is
// part of it.
bool Collector::explained(const Finding &f) const {
    if (f.kind != FindingKind::message) return false;
    const auto g = verified_.find(groupOf(f.key, f.offset));
    if (g == verified_.end()) return false;
    const std::vector<Body> &bodies = g->second.bodies;
    const uint64_t end = f.offset + f.length;
    if (f.verified) {
        auto b = std::lower_bound(bodies.begin(), bodies.end(), f.offset,
                                  [](const Body &x, uint64_t at) { return x.start < at; });
        for (; b != bodies.end() && b->start == f.offset; ++b)
            if (b->kind == FindingKind::blob && b->end == end) return true;
        return false;
    }
    // The bodies that start before the text ends: does one end inside it?
    const auto before = std::lower_bound(bodies.begin(), bodies.end(), end,
                                         [](const Body &x, uint64_t at) { return x.start < at; });
    if (before == bodies.begin()) return false;
    return g->second.maxEnd[static_cast<size_t>(before - bodies.begin()) - 1] > f.offset;
}

} // namespace ruvedaz::scan::detail
