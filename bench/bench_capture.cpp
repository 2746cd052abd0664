// SPDX-License-Identifier: MIT
// A capture against its raw payload:
//   ruvedaz_bench_capture [--mib N] [--flows N] [--dir DIR] [--keys] [--jobs N]
//                         [--only capture|payload] [--keep]
// writes a pcap file of about N MiB (default 1024) into DIR (default the
// build directory) - --flows TCP connections (default 8) interleaved, random payload in
// full-size segments, one acknowledgement per two segments, one segment in
// a thousand out of order and one in two thousand sent twice - and a file of
// the same payload, stream after stream. It scans both (the capture through
// scanCapture, the payload file read in 1 MiB pieces as the tool reads a
// file), each a few times after a first read that warms the page cache,
// prints the best times and their ratio, and removes both files. --keys
// scans with four known keys as well; --jobs N above 1 scans with one job
// too and prints what the jobs gain; --only runs one of the two scans, for
// a profiler; --keep leaves the files in place.
//
// Hostile shapes, each against the bound that holds it:
//   ruvedaz_bench_capture --shape closed|syns|cut|fragments|long [--count N] [--jobs N]
//                         [--dir DIR] [--keep]
// writes a capture of that shape, scans it once with N jobs (default 1) and
// prints the time, the process's peak resident memory and the notes:
//   closed     N connections (default 1,000,000), each opened, given 32
//              bytes and closed by a FIN from each side;
//   syns       N SYNs (default 1,000,000) that never go further;
//   cut        one connection whose first bytes are lost, then N segments
//              (default 1,000,000) cut to their headers by the snapshot
//              length, held behind the hole;
//   fragments  16 datagrams of 8,190 fragments of 8 bytes each, the last
//              fragment first, then the others in order (N is ignored);
//   long       N TCP connections (default 200) open at once, each carrying
//              3 MiB of random bytes in full-size segments taken in turn,
//              so that every stream has a scanner of its own at once.
// Run one shape per process, so that the peak is that shape's.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "bench_random.h"
#include "ruvedaz/scan.hpp"
#include "capture/capture.h"

namespace {

using ruvedaz::scan::Finding;
using ruvedaz::scan::ScanOptions;

void put16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void put32(uint8_t *p, uint32_t v) {
    put16(p, v >> 16);
    put16(p + 2, v & 0xFFFF);
}

class PcapWriter {
public:
    explicit PcapWriter(const std::string &path) : out_(path, std::ios::binary) {
        const uint32_t header[6] = {0xA1B2C3D4, 0x00040002, 0, 0, 262144, 1};
        put(header, sizeof header);
    }
    PcapWriter(const PcapWriter &) = delete;
    PcapWriter &operator=(const PcapWriter &) = delete;
    ~PcapWriter() { flush(); }
    // An Ethernet, IPv4 and TCP frame.
    void tcp(uint32_t conn, bool fromClient, uint32_t seq, uint32_t ack, const uint8_t *payload,
             size_t len) {
        uint8_t f[54] = {};
        f[12] = 0x08; // IPv4
        uint8_t *ip = f + 14;
        ip[0] = 0x45;
        put16(ip + 2, static_cast<uint32_t>(40 + len));
        ip[8] = 64;
        ip[9] = 6;
        const uint8_t client[4] = {10, 1, static_cast<uint8_t>(conn >> 8),
                                   static_cast<uint8_t>(conn)};
        const uint8_t server[4] = {10, 2, 0, 1};
        std::memcpy(ip + 12, fromClient ? client : server, 4);
        std::memcpy(ip + 16, fromClient ? server : client, 4);
        uint8_t *tcp = ip + 20;
        put16(tcp, fromClient ? 40000 + conn : 443);
        put16(tcp + 2, fromClient ? 443 : 40000 + conn);
        put32(tcp + 4, seq);
        put32(tcp + 8, ack);
        tcp[12] = 5 << 4;
        tcp[13] = 0x10;
        const auto total = static_cast<uint32_t>(sizeof f + len);
        const uint32_t record[4] = {frames_++, 0, total, total};
        put(record, sizeof record);
        put(f, sizeof f);
        if (len != 0) put(payload, len);
        bytes_ += sizeof record + total;
    }
    // Any frame, a microsecond after the one before; on the wire it was
    // wire bytes long (len when 0).
    void frame(const uint8_t *bytes, size_t len, size_t wire = 0) {
        const uint32_t record[4] = {
            static_cast<uint32_t>(frames_ / 1000000), static_cast<uint32_t>(frames_ % 1000000),
            static_cast<uint32_t>(len), static_cast<uint32_t>(wire != 0 ? wire : len)};
        ++frames_;
        put(record, sizeof record);
        put(bytes, len);
        bytes_ += sizeof record + len;
    }
    [[nodiscard]] uint64_t bytes() const { return bytes_; }

private:
    // Written in large pieces, as the payload file is: a file written in
    // small ones lies in the page cache in small pages, which take the
    // kernel over twice as long to read back.
    void put(const void *bytes, size_t len) {
        const auto *p = static_cast<const char *>(bytes);
        pending_.insert(pending_.end(), p, p + len);
        if (pending_.size() >= size_t{1} << 20) flush();
    }
    void flush() {
        out_.write(pending_.data(), static_cast<std::streamsize>(pending_.size()));
        pending_.clear();
    }
    std::vector<char> pending_;
    std::ofstream out_;
    uint32_t frames_ = 0;
    uint64_t bytes_ = 24;
};

// Writes both files; returns the payload's size.
uint64_t writeFiles(const std::string &capture, const std::string &payloadPath, uint64_t target,
                    uint32_t conns) {
    constexpr size_t kSegment = 1448;
    PcapWriter pcap(capture);
    // Each connection's stream, kept until the end to write the payload file
    // stream after stream.
    std::vector<std::vector<uint8_t>> streams(conns);
    Random rng{0x9E3779B97F4A7C15ULL};
    uint64_t n = 0;
    std::vector<uint8_t> held; // a segment sent later, out of order
    uint32_t heldConn = 0, heldSeq = 0;
    while (pcap.bytes() < target) {
        const auto conn = static_cast<uint32_t>(n % conns);
        auto &s = streams[conn];
        const auto seq = static_cast<uint32_t>(1 + s.size());
        s.resize(s.size() + kSegment);
        uint8_t *seg = s.data() + s.size() - kSegment;
        rng.fill(seg, kSegment);
        if (n % 1000 == 999 && held.empty()) {
            held.assign(seg, seg + kSegment);
            heldConn = conn;
            heldSeq = seq;
        } else {
            pcap.tcp(conn, true, seq, 1, seg, kSegment);
            if (n % 2000 == 1999) pcap.tcp(conn, true, seq, 1, seg, kSegment);
        }
        if (!held.empty() && n % 1000 == 7) {
            pcap.tcp(heldConn, true, heldSeq, 1, held.data(), held.size());
            held.clear();
        }
        // The acknowledgement stops short of a segment still to come: past
        // it, the segment would be one the capture lost, a gap.
        const bool waiting = !held.empty() && heldConn == conn;
        if (n % 2 == 1) pcap.tcp(conn, false, 1, waiting ? heldSeq : seq + kSegment, nullptr, 0);
        ++n;
    }
    if (!held.empty()) pcap.tcp(heldConn, true, heldSeq, 1, held.data(), held.size());
    std::ofstream out(payloadPath, std::ios::binary);
    uint64_t total = 0;
    for (const auto &s : streams) {
        out.write(reinterpret_cast<const char *>(s.data()), static_cast<std::streamsize>(s.size()));
        total += s.size();
    }
    return total;
}

// Ethernet and IPv4 around a transport header and payload. flagsOrFragment:
// for TCP the flags; id and fragment word go to the IP header.
std::vector<uint8_t> ipFrame(const uint8_t src[4], const uint8_t dst[4], uint8_t proto,
                             const std::vector<uint8_t> &transport, uint16_t id = 0,
                             uint16_t fragment = 0) {
    std::vector<uint8_t> f(34 + transport.size(), 0);
    f[12] = 0x08;
    uint8_t *ip = f.data() + 14;
    ip[0] = 0x45;
    put16(ip + 2, static_cast<uint32_t>(20 + transport.size()));
    put16(ip + 4, id);
    put16(ip + 6, fragment);
    ip[8] = 64;
    ip[9] = proto;
    std::memcpy(ip + 12, src, 4);
    std::memcpy(ip + 16, dst, 4);
    std::copy(transport.begin(), transport.end(), f.begin() + 34);
    return f;
}

std::vector<uint8_t> tcpSegment(uint16_t sport, uint16_t dport, uint32_t seq, uint32_t ack,
                                uint8_t flags, size_t payload) {
    std::vector<uint8_t> t(20 + payload, 'p');
    put16(t.data(), sport);
    put16(t.data() + 2, dport);
    put32(t.data() + 4, seq);
    put32(t.data() + 8, ack);
    t[12] = 5 << 4;
    t[13] = flags;
    put16(t.data() + 14, 65535);
    return t;
}

// The hostile shapes of the header comment.
void writeShape(const std::string &path, const std::string &shape, uint64_t count) {
    PcapWriter pcap(path);
    constexpr uint8_t kFin = 0x01, kSyn = 0x02, kAck = 0x10;
    const uint8_t server[4] = {10, 2, 0, 1};
    for (uint64_t i = 0; (shape == "closed" || shape == "syns") && i < count; ++i) {
        // A client address and port per connection: no two share a key.
        const uint8_t client[4] = {10, static_cast<uint8_t>(100 + (i >> 16)),
                                   static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        const auto port = static_cast<uint16_t>(1024 + (i % 60000));
        const auto emit = [&](bool fromClient, uint32_t seq, uint32_t ack, uint8_t flags,
                              size_t payload) {
            const auto f = ipFrame(fromClient ? client : server, fromClient ? server : client, 6,
                                   fromClient ? tcpSegment(port, 443, seq, ack, flags, payload)
                                              : tcpSegment(443, port, seq, ack, flags, payload));
            pcap.frame(f.data(), f.size());
        };
        emit(true, 1000, 0, kSyn, 0);
        if (shape != "closed") continue;
        emit(false, 5000, 1001, kSyn | kAck, 0);
        emit(true, 1001, 5001, kAck | kFin, 32);
        emit(false, 5001, 1034, kAck | kFin, 0);
    }
    if (shape == "cut") {
        // One connection: its first bytes lost, then N segments of 1,000
        // bytes each that the snapshot length cut to their headers, all
        // held behind the hole.
        const uint8_t client[4] = {10, 1, 0, 1};
        const auto syn = ipFrame(client, server, 6, tcpSegment(40000, 443, 1000, 0, kSyn, 0));
        pcap.frame(syn.data(), syn.size());
        for (uint64_t i = 0; i < count; ++i) {
            const auto seq = static_cast<uint32_t>(1001 + 1000 * (i + 1));
            const auto f = ipFrame(client, server, 6, tcpSegment(40000, 443, seq, 0, kAck, 1000));
            pcap.frame(f.data(), 54, f.size());
        }
        return;
    }
    if (shape == "long") {
        constexpr size_t kSegment = 1448;
        constexpr uint64_t kStream = uint64_t{3} << 20;
        Random rng{0x9E3779B97F4A7C15ULL};
        for (uint32_t seq = 1; seq < kStream; seq += kSegment)
            for (uint64_t i = 0; i < count; ++i) {
                const uint8_t client[4] = {10, 1, static_cast<uint8_t>(i >> 8),
                                           static_cast<uint8_t>(i)};
                auto f = ipFrame(client, server, 6, tcpSegment(40000, 443, seq, 1, kAck, kSegment));
                rng.fill(f.data() + f.size() - kSegment, kSegment);
                pcap.frame(f.data(), f.size());
                const auto ack =
                    ipFrame(server, client, 6, tcpSegment(443, 40000, 1, seq + kSegment, kAck, 0));
                pcap.frame(ack.data(), ack.size());
            }
        return;
    }
    if (shape != "fragments") return;
    const uint8_t client[4] = {10, 1, 0, 1};
    constexpr size_t kFragments = 8190;
    std::vector<uint8_t> udp(8 * kFragments, 'u');
    put16(udp.data(), 5000);
    put16(udp.data() + 2, 6000);
    put16(udp.data() + 4, static_cast<uint32_t>(udp.size()));
    for (uint16_t id = 1; id <= 16; ++id) {
        // The last fragment, then the others in order: each one after the
        // last could complete the datagram.
        for (size_t n = 0; n < kFragments; ++n) {
            const size_t k = n == 0 ? kFragments - 1 : n - 1;
            const std::vector<uint8_t> piece(udp.begin() + static_cast<ptrdiff_t>(8 * k),
                                             udp.begin() + static_cast<ptrdiff_t>(8 * k + 8));
            const auto word = static_cast<uint16_t>(k | (k + 1 < kFragments ? 0x2000U : 0U));
            const auto f = ipFrame(client, server, 17, piece, id, word);
            pcap.frame(f.data(), f.size());
        }
    }
}

double peakMiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024; // kilobytes on Linux
}

double seconds(const std::chrono::steady_clock::time_point &t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

uint64_t findings = 0;

double scanPayload(const std::string &path, const ScanOptions &options) {
    const auto t0 = std::chrono::steady_clock::now();
    ruvedaz::scan::StreamScanner scanner(options, [](Finding &&) { ++findings; });
    std::FILE *f = std::fopen(path.c_str(), "rb");
    std::vector<uint8_t> buf(size_t{1} << 20);
    for (size_t got; (got = std::fread(buf.data(), 1, buf.size(), f)) != 0;)
        scanner.feed({buf.data(), got});
    std::fclose(f);
    scanner.finish();
    return seconds(t0);
}

double scanCaptureFile(const std::string &path, const ScanOptions &options) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto result = ruvedaz::scan::scanCapture(path, options, [](Finding &&) { ++findings; });
    const double t = seconds(t0);
    if (!result.error.empty()) std::fprintf(stderr, "%s\n", result.error.c_str());
    return t;
}

} // namespace

int runShape(const std::string &shape, uint64_t count, unsigned jobs, const std::string &dir,
             bool keep) {
    const std::string path = dir + "/bench-capture-" + shape + ".pcap";
    writeShape(path, shape, count);
    const double before = peakMiB();
    const auto t0 = std::chrono::steady_clock::now();
    ScanOptions options;
    options.jobs = jobs;
    const auto result = ruvedaz::scan::scanCapture(path, options, [](Finding &&) { ++findings; });
    const double t = seconds(t0);
    const ruvedaz::scan::FlowLimits limits;
    std::printf("%s, %u jobs: %llu frames, %.1f MiB of capture, %.2f s, peak resident %.1f MiB "
                "(%.1f MiB before the scan; memory budget %zu MiB)\n",
                shape.c_str(), jobs, static_cast<unsigned long long>(result.frames),
                static_cast<double>(std::filesystem::file_size(path)) / 1048576, t, peakMiB(),
                before, limits.memoryBudget >> 20);
    for (const std::string &note : result.notes) std::printf("  note: %s\n", note.c_str());
    if (!result.error.empty()) std::printf("  error: %s\n", result.error.c_str());
    if (!keep) std::filesystem::remove(path);
    return result.error.empty() ? 0 : 1;
}

int main(int argc, char **argv) {
    uint64_t mib = 1024;
    uint32_t flows = 8;
    std::string shape;
    uint64_t count = 0; // the shape's default
    unsigned jobs = 1;
    std::string dir = RUVEDAZ_BENCH_DIR;
    bool keys = false;
    std::string only; // "capture" or "payload": that scan alone, for a profiler
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--mib" && i + 1 < argc)
            mib = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--flows" && i + 1 < argc)
            flows = std::max(1U, static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10)));
        else if (a == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else if (a == "--keys")
            keys = true;
        else if (a == "--keep")
            keep = true;
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (a == "--shape" && i + 1 < argc)
            shape = argv[++i];
        else if (a == "--count" && i + 1 < argc)
            count = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--jobs" && i + 1 < argc)
            jobs = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        else {
            std::fprintf(stderr,
                         "usage: %s [--mib N] [--flows N] [--dir DIR] [--keys] [--jobs N] "
                         "[--only capture|payload] [--keep]\n"
                         "       %s --shape closed|syns|cut|fragments|long [--count N] [--jobs N] "
                         "[--dir DIR] [--keep]\n",
                         argv[0], argv[0]);
            return 2;
        }
    }
    if (!shape.empty()) {
        if (shape != "closed" && shape != "syns" && shape != "cut" && shape != "fragments" &&
            shape != "long") {
            std::fprintf(stderr, "%s: --shape is closed, syns, cut, fragments or long\n", argv[0]);
            return 2;
        }
        if (count == 0) count = shape == "long" ? 200 : 1000000;
        return runShape(shape, count, jobs, dir, keep);
    }
    const std::string capture = dir + "/bench-capture.pcap";
    const std::string payload = dir + "/bench-capture-payload.bin";
    const uint64_t payloadBytes = writeFiles(capture, payload, mib << 20, flows);
    const uint64_t captureBytes = std::filesystem::file_size(capture);
    std::printf("capture %.0f MiB, payload %.0f MiB\n", static_cast<double>(captureBytes) / 1048576,
                static_cast<double>(payloadBytes) / 1048576);

    ScanOptions none;
    none.jobs = jobs;
    // The frames are a second apart, so the capture's own key window would
    // be days long; the payload file has none.
    none.captureKeyWindow = false;
    std::vector<std::pair<const char *, ScanOptions>> runs = {{"no keys", none}};
    if (keys) {
        ScanOptions four = none;
        for (uint8_t k = 0; k < 4; ++k)
            four.keys.push_back({static_cast<uint8_t>(0x31 + k), 0x52, 0x17, 0x7E, 0x09, 0x66, 0x4D,
                                 0x28, 0x3B, 0x71, 0x05, 0x44});
        runs.emplace_back("four keys", four);
    }
    for (const auto &[name, options] : runs) {
        // The jobs asked for and, when more than one, one job beside them.
        std::vector<unsigned> counts = {jobs};
        if (jobs > 1) counts.insert(counts.begin(), 1);
        std::vector<std::pair<double, double>> best; // payload, capture
        for (const unsigned j : counts) {
            ScanOptions o = options;
            o.jobs = j;
            double raw = 1e9, cap = 1e9;
            // The first round warms the page cache.
            for (int r = 0; r < 4; ++r) {
                if (only != "capture") raw = std::min(raw, scanPayload(payload, o));
                if (only != "payload") cap = std::min(cap, scanCaptureFile(capture, o));
            }
            std::printf("%-9s %u job%s: payload %.3f s (%.2f GB/s)  capture %.3f s (%.2f GB/s of "
                        "payload)  capture/payload %.2f\n",
                        name, j, j == 1 ? " " : "s", raw,
                        static_cast<double>(payloadBytes) / raw / 1e9, cap,
                        static_cast<double>(payloadBytes) / cap / 1e9, cap / raw);
            best.emplace_back(raw, cap);
        }
        if (best.size() == 2)
            std::printf("%-9s %u jobs against one: payload %.2fx  capture %.2fx\n", name, jobs,
                        best[0].first / best[1].first, best[0].second / best[1].second);
    }
    std::printf("findings (expected none): %llu\n", static_cast<unsigned long long>(findings));
    if (!keep) {
        std::filesystem::remove(capture);
        std::filesystem::remove(payload);
    }
    return findings == 0 ? 0 : 1;
}
