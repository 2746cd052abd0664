// SPDX-License-Identifier: MIT
// The collector: puts the workers' findings in order, drops the ones
// another finding explains, and hands them to the sink once no later chunk
// can add one before them.
#ifndef RUVEDAZ_SCAN_COLLECTOR_H
#define RUVEDAZ_SCAN_COLLECTOR_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ruvedaz/scan.hpp"

namespace ruvedaz::scan::detail {

// The order findings reach the sink in: offset, kind, length, key.
bool findingLess(const Finding &a, const Finding &b);

class Collector {
public:
    Collector(FindingSink sink, uint64_t reach) : sink_(std::move(sink)), reach_(reach) {}

    void add(std::vector<Finding> &&found);

    // Findings that start before limit go out. A message's own decision
    // needs the verified findings up to its end, which are all known once
    // the scan has passed limit + reach.
    void deliver(uint64_t limit);

    void deliverAll() { deliver(UINT64_MAX); }

    [[nodiscard]] uint64_t reach() const { return reach_; }

private:
    // Decoded text a verified finding covers: a message, or a blob's body.
    struct Body {
        uint64_t start;
        uint64_t end;
        FindingKind kind;
    };
    // The bodies decoded under one key in one phase (start mod key length),
    // by start, and the greatest end among each one and those before it: a
    // finding asks one group, in logarithmic time, however many verified
    // findings are pending.
    struct Group {
        std::vector<Body> bodies;
        std::vector<uint64_t> maxEnd;
        void index();
    };
    using GroupKey = std::pair<std::string, uint64_t>;
    static GroupKey groupOf(const std::vector<uint8_t> &key, uint64_t start);

    [[nodiscard]] bool explained(const Finding &f) const;

    FindingSink sink_;
    uint64_t reach_;
    std::vector<Finding> pending_;
    std::map<GroupKey, Group> verified_;
};

} // namespace ruvedaz::scan::detail

#endif
