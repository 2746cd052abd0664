// SPDX-License-Identifier: MIT
// The keys of a time window: every key a peer's clock could have made
// during it. A KeySeed holds a UTC time at one-second resolution and the key
// follows from the seed alone, so each second of the window gives one key;
// many seconds give the same one (a day's 86,400 about 25,000 keys), and
// their start table (window_table.h) finds the messages under them.
#ifndef RUVEDAZ_SCAN_WINDOW_KEYS_H
#define RUVEDAZ_SCAN_WINDOW_KEYS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <vector>

#include "ruvedaz.h"
#include "ruvedaz/scan.hpp"
#include "scan/window_table.h"

namespace ruvedaz::scan::detail {

class WindowKeys {
public:
    // Every second from `from` to `until`, both included. Throws
    // std::invalid_argument for a window that ends before it starts, that is
    // longer than ScanOptions::kMaxKeyWindow or that lies outside the years
    // a seed can hold (1970 to 2155).
    explicit WindowKeys(KeyWindow window);

    [[nodiscard]] KeyWindow window() const { return window_; }
    [[nodiscard]] const std::vector<WindowKey> &keys() const { return keys_; }

    // The start table of the keys, and the view of it the kernels read.
    [[nodiscard]] const StartTable &start() const { return *start_; }
    [[nodiscard]] const WindowTable &table() const { return start_->view(); }

    // The window key with these bytes, or null.
    [[nodiscard]] const WindowKey *find(std::span<const uint8_t> key) const;

    // Bytes the keys and the table hold.
    [[nodiscard]] size_t memoryBytes() const;

private:
    KeyWindow window_;
    std::vector<WindowKey> keys_;
    std::vector<uint32_t> byBytes_; // indexes into keys_ in the order of their bytes
    std::optional<StartTable> start_;
};

// What is wrong with a window WindowKeys refuses, or nothing.
std::optional<std::string> keyWindowProblem(KeyWindow window);

// The keys of a window, built once and shared while anyone holds them: the
// scanners of every flow of a capture use the same window.
std::shared_ptr<const WindowKeys> windowKeys(KeyWindow window);

} // namespace ruvedaz::scan::detail

#endif
