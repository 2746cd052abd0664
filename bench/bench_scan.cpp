// SPDX-License-Identifier: MIT
// The scanner's speed, memory and false findings:
//   ruvedaz_bench_scan [--mib N] [--stream-gib N] [--seeds N] [--streams N]
//                      [--files PATH...]
// - the hostile shapes, each in a process of its own, with its time and peak
//   resident memory next to its limit: --seeds N (default 52,000) valid
//   KeySeeds back to back, each a new key; --streams N (default 200) streams
//   of 1.25 MiB held open at once and fed in turns with 8 jobs, with the
//   most threads the process ran; a blob of about 1 MiB whose text holds
//   4,000 and --false-ends N (default 140,000, as close as they go) ends
//   that do not verify before its real one; --messages N (default 200,000)
//   short verified messages back to back under a known key; --open-kib N
//   (default 1024) KiB of {" over and over under a known key, so that one
//   start in twelve opens member text that runs on to the end and none
//   ever verifies (read once for all of them);
// - N MiB (default 1024) of random bytes scanned in memory with no keys and
//   with four known keys, on one thread and on four: bytes per second and
//   the ratios;
// - a generated stream of --stream-gib GiB (default 10) fed in 1 MiB pieces:
//   the peak resident memory;
// - random bytes and the regular files under the given paths (read only, up
//   to 1 GiB): how many findings, verified and not (unverified blob
//   candidates asked for).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_files.h"
#include "bench_random.h"
#include "ruvedaz.h"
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

// Threads of this process now (Linux).
long threadCount() {
    std::error_code ec;
    long n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

// Runs shape in a child process; prints its line with the child's time and
// peak resident memory. shape returns what it adds to the line.
template <class Shape> void isolated(const char *what, const char *limits, Shape shape) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::string extra = shape();
        std::printf("%s: %.3f s, peak resident %.1f MiB%s (limits: %s)\n", what, seconds(t0),
                    static_cast<double>(peakRssKiB()) / 1024, extra.c_str(), limits);
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
}

// count valid KeySeeds back to back, one second apart: each gives a key.
std::vector<uint8_t> seedsBackToBack(size_t count) {
    std::vector<uint8_t> out;
    out.reserve(count * 10);
    for (size_t i = 0; i < count; ++i) {
        // 2026-03-01 (a Sunday, day 59 of the year) from midnight on.
        const auto t = static_cast<unsigned>(i % 86400);
        const uint8_t seed[10] = {0x5A,
                                  8,
                                  126,
                                  59,
                                  0,
                                  2,
                                  1,
                                  static_cast<uint8_t>(t / 3600),
                                  static_cast<uint8_t>(t / 60 % 60),
                                  static_cast<uint8_t>(t % 60)};
        out.insert(out.end(), seed, seed + 10);
    }
    return out;
}

// A blob of about 1 MiB whose text holds count copies of {"k":1} in a
// string, spread evenly: each "1}" an end that does not verify. The filler
// is odd bytes, whose products keep every earlier byte in the check value.
std::vector<uint8_t> blobWithFalseEnds(size_t count) {
    std::string text = R"({"data":")";
    const std::string filler(count < 149796 ? (1 << 20) / count - 7 : 0, 'a');
    for (size_t i = 0; i < count; ++i) text += R"({"k":1})" + filler;
    text += R"(","chk":)";
    const auto len = static_cast<int32_t>(text.size());
    text.resize(text.size() + RUVEDAZ_CHK_ROOM);
    std::vector<uint8_t> blob(text.size() + RUVEDAZ_BK_HEADER_LEN);
    const uint8_t key[] = {7, 1, 7, 2, 7, 3};
    const int32_t n = QX_encodeBkData(reinterpret_cast<uint8_t *>(text.data()), len, key,
                                      sizeof key, blob.data());
    blob.resize(static_cast<size_t>(n));
    return blob;
}

// count messages of 21 bytes back to back under key, each verified.
std::vector<uint8_t> messagesBackToBack(size_t count, const std::vector<uint8_t> &key) {
    const std::string member = R"({"a":"b","chk":)";
    std::vector<uint8_t> text(member.begin(), member.end());
    text.resize(text.size() + RUVEDAZ_CHK_ROOM);
    std::vector<uint8_t> blob(text.size() + RUVEDAZ_BK_HEADER_LEN);
    // Completed in place by the encoder; the blob itself is not used.
    const int32_t blobLen =
        QX_encodeBkData(text.data(), static_cast<int32_t>(member.size()), key.data(),
                        static_cast<int32_t>(key.size()), blob.data());
    const int32_t len = blobLen - RUVEDAZ_BK_HEADER_LEN;
    std::vector<uint8_t> message(static_cast<size_t>(len));
    int32_t written = 0;
    QX_encodeSendData(message.data(), text.data(), len, &written, key.data(),
                      static_cast<int32_t>(key.size()));
    std::vector<uint8_t> out;
    out.reserve(count * message.size());
    for (size_t i = 0; i < count; ++i) out.insert(out.end(), message.begin(), message.end());
    return out;
}

} // namespace

int main(int argc, char **argv) {
    size_t mib = 1024;
    uint64_t streamGib = 10;
    size_t seeds = 52000;
    size_t streams = 200;
    size_t falseEnds = 140000;
    size_t messages = 200000;
    size_t openKib = 1024;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--mib" && i + 1 < argc) {
            mib = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--stream-gib" && i + 1 < argc) {
            streamGib = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--seeds" && i + 1 < argc) {
            seeds = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--streams" && i + 1 < argc) {
            streams = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--false-ends" && i + 1 < argc) {
            falseEnds = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--messages" && i + 1 < argc) {
            messages = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--open-kib" && i + 1 < argc) {
            openKib = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--files") {
            while (i + 1 < argc) files.emplace_back(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: %s [--mib N] [--stream-gib N] [--seeds N] [--streams N] "
                         "[--false-ends N] [--messages N] [--open-kib N] [--files PATH...]\n",
                         argv[0]);
            return 2;
        }
    }

    if (seeds > 0) {
        isolated("seeds back to back", "1 s, 64 MiB for 52,000", [&] {
            Count c;
            ruvedaz::scan::scanBytes(seedsBackToBack(seeds), ScanOptions{},
                                     [&](Finding &&f) { c.add(f); });
            char line[64];
            std::snprintf(line, sizeof line, ", %llu seeds found",
                          static_cast<unsigned long long>(c.seeds));
            return std::string(line);
        });
    }
    if (streams > 0) {
        isolated("long streams held open, 8 jobs", "jobs + 2 = 10 threads", [&] {
            // Chunks of 1 MiB, so that every stream's rounds are split among
            // threads while all of them are open.
            ScanOptions o = fourKeys();
            o.jobs = 8;
            o.chunkSize = 1 << 20;
            o.maxFindingLen = 64 << 10;
            Count c;
            std::vector<std::unique_ptr<ruvedaz::scan::StreamScanner>> open;
            for (size_t i = 0; i < streams; ++i)
                open.push_back(std::make_unique<ruvedaz::scan::StreamScanner>(
                    o, [&](Finding &&f) { c.add(f); }));
            std::vector<uint8_t> piece(64 << 10);
            Random r{99};
            long most = threadCount();
            for (int turn = 0; turn < 20; ++turn)
                for (auto &s : open) {
                    r.fill(piece.data(), piece.size());
                    s->feed(piece);
                    most = std::max(most, threadCount());
                }
            for (auto &s : open) {
                s->finish();
                most = std::max(most, threadCount());
            }
            char line[96];
            std::snprintf(line, sizeof line, ", %zu streams of 1.25 MiB, at most %ld threads",
                          streams, most);
            return std::string(line);
        });
    }

    for (const size_t ends : {size_t{4000}, falseEnds}) {
        if (ends == 0) continue;
        isolated("blob with false ends", "found, linear in its length", [&] {
            const std::vector<uint8_t> blob = blobWithFalseEnds(ends);
            Count c;
            ruvedaz::scan::scanBytes(blob, ScanOptions{}, [&](Finding &&f) { c.add(f); });
            char line[96];
            std::snprintf(line, sizeof line, ", %zu bytes, %zu false ends, %llu verified",
                          blob.size(), ends, static_cast<unsigned long long>(c.verified));
            return std::string(line);
        });
    }

    if (openKib > 0) {
        isolated("member text that never ends", "linear in its length", [&] {
            const ScanOptions o = fourKeys();
            std::string text;
            while (text.size() < (openKib << 10)) text += R"({")";
            std::vector<uint8_t> enc(text.size());
            int32_t written = 0;
            QX_encodeSendData(enc.data(), reinterpret_cast<const uint8_t *>(text.data()),
                              static_cast<int32_t>(text.size()), &written, o.keys[0].data(),
                              static_cast<int32_t>(o.keys[0].size()));
            Count c;
            ruvedaz::scan::scanBytes(enc, o, [&](Finding &&f) { c.add(f); });
            char line[96];
            const uint64_t found = c.verified + c.unverified;
            std::snprintf(line, sizeof line, ", %zu KiB, %llu found", openKib,
                          static_cast<unsigned long long>(found));
            return std::string(line);
        });
    }

    if (messages > 0) {
        isolated("messages back to back", "linear in their number", [&] {
            const ScanOptions o = fourKeys();
            Count c;
            ruvedaz::scan::scanBytes(messagesBackToBack(messages, o.keys[0]), o,
                                     [&](Finding &&f) { c.add(f); });
            char line[64];
            std::snprintf(line, sizeof line, ", %llu verified",
                          static_cast<unsigned long long>(c.verified));
            return std::string(line);
        });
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

    ScanOptions four = fourKeys();
    if (mib > 0) {
        std::vector<uint8_t> data(mib << 20);
        Random{7}.fill(data.data(), data.size());
        const double gb = static_cast<double>(data.size()) / 1e9;
        struct Row {
            const char *what;
            ScanOptions o;
        };
        ScanOptions none;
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
                "random %zu MiB, %-26s %6.2f GB/s  verified %llu, unverified %llu, seeds %llu\n",
                mib, rows[i].what, gb / t[i], static_cast<unsigned long long>(c.verified),
                static_cast<unsigned long long>(c.unverified),
                static_cast<unsigned long long>(c.seeds));
        }
        std::printf("4 threads / 1 thread: no keys %.2f, four keys %.2f\n", t[0] / t[2],
                    t[1] / t[3]);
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
    }

    if (!files.empty()) {
        Count c;
        ScanOptions fileOptions = four;
        fileOptions.unverifiedBlobs = true;
        std::optional<ruvedaz::scan::StreamScanner> s;
        const auto t0 = std::chrono::steady_clock::now();
        const FilesRead read = readFiles(
            files, uint64_t{1} << 30,
            [&] { s.emplace(fileOptions, [&](Finding &&f) { c.add(f); }); },
            [&](std::span<const uint8_t> piece) { s->feed(piece); }, [&] { s->finish(); });
        const uint64_t count = read.files;
        const uint64_t bytes = read.bytes;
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
