// SPDX-License-Identifier: MIT
// A capture against its raw payload:
//   ruvedaz_bench_capture [--mib N] [--dir DIR] [--keys] [--only capture|payload] [--keep]
// writes a pcap file of about N MiB (default 1024) into DIR (default the
// build directory) - eight TCP connections interleaved, random payload in
// full-size segments, one acknowledgement per two segments, one segment in
// a thousand out of order and one in two thousand sent twice - and a file of
// the same payload, stream after stream. It scans both (the capture through
// scanCapture, the payload file read in 1 MiB pieces as the tool reads a
// file), each a few times after a first read that warms the page cache,
// prints the best times and their ratio, and removes both files. --keys
// scans with four known keys as well; --only runs one of the two scans, for
// a profiler; --keep leaves the files in place.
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
        out_.write(reinterpret_cast<const char *>(header), sizeof header);
    }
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
        const uint8_t client[4] = {10, 1, static_cast<uint8_t>(conn), 1};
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
        out_.write(reinterpret_cast<const char *>(record), sizeof record);
        out_.write(reinterpret_cast<const char *>(f), sizeof f);
        if (len != 0)
            out_.write(reinterpret_cast<const char *>(payload), static_cast<std::streamsize>(len));
        bytes_ += sizeof record + total;
    }
    [[nodiscard]] uint64_t bytes() const { return bytes_; }

private:
    std::ofstream out_;
    uint32_t frames_ = 0;
    uint64_t bytes_ = 24;
};

// Writes both files; returns the payload's size.
uint64_t writeFiles(const std::string &capture, const std::string &payloadPath, uint64_t target) {
    constexpr uint32_t kConns = 8;
    constexpr size_t kSegment = 1448;
    PcapWriter pcap(capture);
    // Each connection's stream, kept until the end to write the payload file
    // stream after stream.
    std::vector<std::vector<uint8_t>> streams(kConns);
    Random rng{0x9E3779B97F4A7C15ULL};
    uint64_t n = 0;
    std::vector<uint8_t> held; // a segment sent later, out of order
    uint32_t heldConn = 0, heldSeq = 0;
    while (pcap.bytes() < target) {
        const auto conn = static_cast<uint32_t>(n % kConns);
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
        if (n % 2 == 1) pcap.tcp(conn, false, 1, seq + kSegment, nullptr, 0);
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

int main(int argc, char **argv) {
    uint64_t mib = 1024;
    std::string dir = RUVEDAZ_BENCH_DIR;
    bool keys = false;
    std::string only; // "capture" or "payload": that scan alone, for a profiler
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--mib" && i + 1 < argc)
            mib = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else if (a == "--keys")
            keys = true;
        else if (a == "--keep")
            keep = true;
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else {
            std::fprintf(
                stderr,
                "usage: %s [--mib N] [--dir DIR] [--keys] [--only capture|payload] [--keep]\n",
                argv[0]);
            return 2;
        }
    }
    const std::string capture = dir + "/bench-capture.pcap";
    const std::string payload = dir + "/bench-capture-payload.bin";
    const uint64_t payloadBytes = writeFiles(capture, payload, mib << 20);
    const uint64_t captureBytes = std::filesystem::file_size(capture);
    std::printf("capture %.0f MiB, payload %.0f MiB\n", static_cast<double>(captureBytes) / 1048576,
                static_cast<double>(payloadBytes) / 1048576);

    std::vector<std::pair<const char *, ScanOptions>> runs = {{"no keys", {}}};
    if (keys) {
        ScanOptions four;
        for (uint8_t k = 0; k < 4; ++k)
            four.keys.push_back({static_cast<uint8_t>(0x31 + k), 0x52, 0x17, 0x7E, 0x09, 0x66, 0x4D,
                                 0x28, 0x3B, 0x71, 0x05, 0x44});
        runs.emplace_back("four keys", four);
    }
    for (const auto &[name, options] : runs) {
        double raw = 1e9, cap = 1e9;
        // The first round warms the page cache.
        for (int r = 0; r < 4; ++r) {
            if (only != "capture") raw = std::min(raw, scanPayload(payload, options));
            if (only != "payload") cap = std::min(cap, scanCaptureFile(capture, options));
        }
        std::printf("%-9s payload %.3f s (%.2f GB/s)  capture %.3f s (%.2f GB/s of capture)  "
                    "capture/payload %.2f\n",
                    name, raw, static_cast<double>(payloadBytes) / raw / 1e9, cap,
                    static_cast<double>(captureBytes) / cap / 1e9, cap / raw);
    }
    std::printf("findings (expected none): %llu\n", static_cast<unsigned long long>(findings));
    if (!keep) {
        std::filesystem::remove(capture);
        std::filesystem::remove(payload);
    }
    return findings == 0 ? 0 : 1;
}
