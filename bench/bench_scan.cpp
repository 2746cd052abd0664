// SPDX-License-Identifier: MIT
// The scanner's speed, memory and false findings:
//   ruvedaz_bench_scan [--mib N] [--stream-gib N] [--files PATH...]
// - N MiB (default 1024) of random bytes scanned in memory with no keys and
//   with four known keys, on one thread and on four: bytes per second and
//   the ratios;
// - a generated stream of --stream-gib GiB (default 10) fed in 1 MiB pieces:
//   the peak resident memory;
// - random bytes and the regular files under the given paths (read only, up
//   to 1 GiB): how many findings, verified and not (unverified blob
//   candidates asked for).
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_random.h"
#include "ruvedaz/scan.hpp"

namespace {

using ruvedaz::scan::Finding;
using ruvedaz::scan::ScanOptions;

struct Count {
    uint64_t verified = 0;
    uint64_t unverified = 0;
    uint64_t seeds = 0;
    void add(const Finding &f) {
        if (f.kind == ruvedaz::scan::FindingKind::seed)
            ++seeds;
        else if (f.verified)
            ++verified;
        else
            ++unverified;
    }
};

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double timedScan(const std::vector<uint8_t> &data, const ScanOptions &o, Count &count) {
    const auto t0 = std::chrono::steady_clock::now();
    ruvedaz::scan::scanBytes(data, o, [&](Finding &&f) { count.add(f); });
    return seconds(t0);
}

// Four derived keys are 12 bytes each; mixed lengths cost more (one table
// lookup per byte for each length).
ScanOptions fourKeys(bool mixed = false) {
    ScanOptions o;
    Random r{0x1234567};
    for (const size_t n :
         mixed ? std::vector<size_t>{5, 12, 12, 16} : std::vector<size_t>{12, 12, 12, 12}) {
        std::vector<uint8_t> k(n);
        r.fill(k.data(), n);
        o.keys.push_back(k);
    }
    return o;
}

long peakRssKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

} // namespace

int main(int argc, char **argv) {
    size_t mib = 1024;
    uint64_t streamGib = 10;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--mib" && i + 1 < argc) {
            mib = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--stream-gib" && i + 1 < argc) {
            streamGib = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--files") {
            while (i + 1 < argc) files.emplace_back(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--mib N] [--stream-gib N] [--files PATH...]\n",
                         argv[0]);
            return 2;
        }
    }

    // The stream first, while the peak resident size is still its own.
    if (streamGib > 0) {
        Count c;
        ruvedaz::scan::StreamScanner s(fourKeys(), [&](Finding &&f) { c.add(f); });
        std::vector<uint8_t> piece(1 << 20);
        Random r{42};
        const auto t0 = std::chrono::steady_clock::now();
        for (uint64_t done = 0; done < (streamGib << 30); done += piece.size()) {
            r.fill(piece.data(), piece.size());
            s.feed(piece);
        }
        s.finish();
        std::printf("stream %llu GiB, four keys, 1 MiB pieces: %.2f s, peak resident %ld KiB, "
                    "verified %llu, unverified %llu, seeds %llu\n",
                    static_cast<unsigned long long>(streamGib), seconds(t0), peakRssKiB(),
                    static_cast<unsigned long long>(c.verified),
                    static_cast<unsigned long long>(c.unverified),
                    static_cast<unsigned long long>(c.seeds));
    }

    std::vector<uint8_t> data(mib << 20);
    Random{7}.fill(data.data(), data.size());
    const double gb = static_cast<double>(data.size()) / 1e9;
    struct Row {
        const char *what;
        ScanOptions o;
    };
    ScanOptions none;
    ScanOptions four = fourKeys();
    ScanOptions none4 = none;
    none4.jobs = 4;
    ScanOptions four4 = four;
    four4.jobs = 4;
    double t[5] = {};
    const Row rows[] = {{"no keys, 1 thread", none},
                        {"four keys, 1 thread", four},
                        {"no keys, 4 threads", none4},
                        {"four keys, 4 threads", four4},
                        {"keys of 5/12/12/16, 1 thr", fourKeys(true)}};
    for (int i = 0; i < 5; ++i) {
        Count c;
        // The best of three: the machine's other work only slows a run.
        t[i] = 1e30;
        for (int rep = 0; rep < 3; ++rep) {
            Count once;
            const double s = timedScan(data, rows[i].o, once);
            if (s < t[i]) t[i] = s;
            c = once;
        }
        std::printf(
            "random %zu MiB, %-26s %6.2f GB/s  verified %llu, unverified %llu, seeds %llu\n", mib,
            rows[i].what, gb / t[i], static_cast<unsigned long long>(c.verified),
            static_cast<unsigned long long>(c.unverified),
            static_cast<unsigned long long>(c.seeds));
    }
    std::printf("4 threads / 1 thread: no keys %.2f, four keys %.2f\n", t[0] / t[2], t[1] / t[3]);
    {
        // False findings: unverified blob candidates asked for too.
        Count c;
        ScanOptions o = four;
        o.unverifiedBlobs = true;
        timedScan(data, o, c);
        std::printf("random %zu MiB, four keys, unverified blobs asked for: verified %llu, "
                    "unverified %llu, seeds %llu\n",
                    mib, static_cast<unsigned long long>(c.verified),
                    static_cast<unsigned long long>(c.unverified),
                    static_cast<unsigned long long>(c.seeds));
    }

    if (!files.empty()) {
        Count c;
        uint64_t bytes = 0;
        uint64_t count = 0;
        const uint64_t limit = uint64_t{1} << 30;
        ScanOptions fileOptions = four;
        fileOptions.unverifiedBlobs = true;
        std::vector<char> buf(1 << 20);
        const auto t0 = std::chrono::steady_clock::now();
        for (const std::string &root : files) {
            std::error_code ec;
            for (auto it = std::filesystem::recursive_directory_iterator(
                     root, std::filesystem::directory_options::skip_permission_denied, ec);
                 !ec && it != std::filesystem::recursive_directory_iterator() && bytes < limit;
                 it.increment(ec)) {
                if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
                std::ifstream in(it->path(), std::ios::binary);
                if (!in) continue;
                ruvedaz::scan::StreamScanner s(fileOptions, [&](Finding &&f) { c.add(f); });
                while (in && bytes < limit) {
                    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
                    const auto got = static_cast<size_t>(in.gcount());
                    if (got == 0) break;
                    s.feed({reinterpret_cast<const uint8_t *>(buf.data()), got});
                    bytes += got;
                }
                s.finish();
                ++count;
            }
        }
        std::printf("files: %llu files, %llu bytes, four keys, unverified blobs asked for: %.2f s, "
                    "verified %llu, unverified "
                    "%llu, seeds %llu\n",
                    static_cast<unsigned long long>(count), static_cast<unsigned long long>(bytes),
                    seconds(t0), static_cast<unsigned long long>(c.verified),
                    static_cast<unsigned long long>(c.unverified),
                    static_cast<unsigned long long>(c.seeds));
    }
    return 0;
}
