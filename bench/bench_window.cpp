// SPDX-License-Identifier: MIT
// The keys of a time window: what a window of a day, a week and the most
// the scanner takes costs, and whether it finds anything false:
//   ruvedaz_bench_window [--mib N] [--jobs N] [--files PATH...]
// - for each window: its distinct keys, the most seconds one key stands for,
//   the candidates a pair of encoded bytes lists, the table's memory and the
//   time to build it;
// - N MiB (default 256) of random bytes scanned in memory on one thread
//   with one known key, then with each window on one thread and on --jobs
//   threads (default 4): bytes per second, nanoseconds an offset, and the
//   share of the one key's speed;
// - the findings of a week's window on the random bytes and on the regular
//   files under the given paths (read only, up to 2 GB): verified ones
//   (there should be none), and the candidates that reached the check value.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bench_files.h"
#include "bench_random.h"
#include "ruvedaz/scan.hpp"
#include "scan/seed.h"
#include "scan/window_kernels.h"
#include "scan/window_keys.h"

namespace {

using ruvedaz::scan::Finding;
using ruvedaz::scan::KeyWindow;
using ruvedaz::scan::ScanOptions;

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The best of three: the machine's other work only slows a run.
double gbPerSecond(const std::vector<uint8_t> &data, const ScanOptions &o, uint64_t &found) {
    double best = 1e30;
    for (int rep = 0; rep < 3; ++rep) {
        found = 0;
        const auto t0 = std::chrono::steady_clock::now();
        ruvedaz::scan::scanBytes(data, o, [&](Finding &&) { ++found; });
        best = std::min(best, seconds(t0));
    }
    return static_cast<double>(data.size()) / 1e9 / best;
}

size_t listed(const ruvedaz::scan::detail::WindowKeys &w, uint8_t b0, uint8_t b1) {
    return w.start().spaceKeys(b0, b1).size() + w.start().quoteKeys(b0, b1).size();
}

// Candidates that pass the first three bytes on these bytes: what goes on
// to the member-text test and the check value.
uint64_t candidates(const ruvedaz::scan::detail::WindowKeys &w, const uint8_t *p, size_t n) {
    uint64_t c = 0;
    for (size_t s = 0; s + 3 <= n; ++s) c += listed(w, p[s], p[s + 1]);
    return c;
}

} // namespace

int main(int argc, char **argv) {
    size_t mib = 256;
    unsigned jobs = 4;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--mib" && i + 1 < argc) {
            mib = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--jobs" && i + 1 < argc) {
            jobs = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--files") {
            while (i + 1 < argc) files.emplace_back(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--mib N] [--jobs N] [--files PATH...]\n", argv[0]);
            return 2;
        }
    }

    // Windows that end at the start of 2027.
    const int64_t end = ruvedaz::scan::daysFromCivil(2027, 1, 1) * 86400 - 1;
    const struct {
        const char *name;
        int64_t days;
    } windows[] = {{"day", 1}, {"week", 7}, {"most", ScanOptions::kMaxKeyWindow / 86400}};
    for (const auto &w : windows) {
        const auto t0 = std::chrono::steady_clock::now();
        const ruvedaz::scan::detail::WindowKeys keys(KeyWindow{end - w.days * 86400 + 1, end});
        const double built = seconds(t0);
        uint32_t most = 0;
        for (const auto &k : keys.keys()) most = std::max(most, k.seconds);
        uint64_t listed = 0;
        for (unsigned pair = 0; pair < 65536; ++pair)
            listed += ::listed(keys, static_cast<uint8_t>(pair >> 8), static_cast<uint8_t>(pair));
        std::printf("%-5s window: %7zu keys, up to %3u seconds a key, %6.2f candidates a pair, "
                    "tables %6.1f MiB, built in %.2f s\n",
                    w.name, keys.keys().size(), most, static_cast<double>(listed) / 65536,
                    static_cast<double>(keys.memoryBytes()) / (1 << 20), built);
    }

    std::vector<uint8_t> data(mib << 20);
    Random{7}.fill(data.data(), data.size());
    const auto windowOf = [&](int64_t days) { return KeyWindow{end - days * 86400 + 1, end}; };
    uint64_t found = 0;
    ScanOptions oneKey;
    oneKey.keys.push_back({0x11, 0x22, 0x33, 0x44, 0x35, 0x36, 0x37, 0x38, 0x39, 0x30, 0x31, 0x32});
    const double known = gbPerSecond(data, oneKey, found);
    std::printf("random %zu MiB, one known key, 1 thread:   %6.3f GB/s\n", mib, known);
    std::printf("window kernel: %s\n", ruvedaz::scan::detail::windowKernels().name);
    // Each window on one thread, then on --jobs threads: bytes per second,
    // nanoseconds an offset, the share of one key's speed.
    ScanOptions week;
    for (const auto &w : windows) {
        ScanOptions o;
        o.keyWindow = windowOf(w.days);
        for (const unsigned j : {1U, jobs}) {
            o.jobs = j;
            const double rate = gbPerSecond(data, o, found);
            std::printf("random %zu MiB, %-4s window, %u thread%s: %6.3f GB/s, %5.1f ns an offset "
                        "(%.2f of one key), %llu found\n",
                        mib, w.name, j, j == 1 ? " " : "s", rate, 1.0 / rate, rate / known,
                        static_cast<unsigned long long>(found));
        }
        if (w.days == 7) week = o;
    }

    // False findings under a week's window.
    const ruvedaz::scan::detail::WindowKeys weekKeys(windowOf(7));
    std::printf("random %zu MiB, a week's window: %llu candidates for the third byte\n", mib,
                static_cast<unsigned long long>(candidates(weekKeys, data.data(), data.size())));
    if (!files.empty()) {
        uint64_t verified = 0;
        uint64_t other = 0;
        uint64_t cands = 0;
        week.jobs = jobs;
        std::optional<ruvedaz::scan::StreamScanner> s;
        const auto t0 = std::chrono::steady_clock::now();
        const FilesRead read = readFiles(
            files, uint64_t{2000} << 20,
            [&] {
                s.emplace(week, [&](Finding &&f) {
                    if (f.keySource == ruvedaz::scan::KeySource::time && f.verified)
                        ++verified;
                    else
                        ++other;
                });
            },
            [&](std::span<const uint8_t> piece) {
                s->feed(piece);
                cands += candidates(weekKeys, piece.data(), piece.size());
            },
            [&] { s->finish(); });
        const uint64_t count = read.files;
        const uint64_t bytes = read.bytes;
        std::printf("files: %llu files, %llu bytes, a week's window, %u threads: %.1f s, "
                    "verified under a window key %llu, other findings %llu, candidates for the "
                    "third byte %llu\n",
                    static_cast<unsigned long long>(count), static_cast<unsigned long long>(bytes),
                    jobs, seconds(t0), static_cast<unsigned long long>(verified),
                    static_cast<unsigned long long>(other), static_cast<unsigned long long>(cands));
    }
    return 0;
}
