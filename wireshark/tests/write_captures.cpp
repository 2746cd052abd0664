// SPDX-License-Identifier: MIT
// Captures for the plugin's tests, written through libpcap:
//   write_captures DIR            the fixtures (built frame by frame)
//   write_captures --loopback F   real traffic over the loopback interface,
//                                 captured live (needs the right to capture:
//                                 exit status 77 when it is missing)
//   write_captures --bulk F MIB   MIB mebibytes of traffic for the speed
//                                 benchmark: eight TCP connections at once,
//                                 full segments of random bytes (to a port no
//                                 protocol owns), a seed at
//                                 the start of each and a blob or a message
//                                 under its key every 64 KiB
//   write_captures --payloads F IN...
//                                 each input's bytes as the payload of TCP
//                                 segments of varying sizes and of UDP
//                                 datagrams, for the fuzz run
// The first two carry a seed, messages under its key both ways, blobs, a message
// that spans TCP segments and a tampered one, over TCP and UDP, IPv4 and
// IPv6. Seeds come first in their conversation, as peers send them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <ruvedaz.hpp>

#include "capture_fixtures.h"

namespace {

using namespace ruvedaz::test; // NOLINT(google-build-using-namespace)

// A KeySeed of 2026-12-20 22:25:10 UTC, and another of 2027-01-03.
constexpr std::array<uint8_t, 10> kSeed = {0x00, 0x08, 0x7e, 0x61, 0x00,
                                           0x0b, 0x14, 0x16, 0x19, 0x0a};

std::string asText(const std::vector<uint8_t> &b) { return {b.begin(), b.end()}; }

ruvedaz::Key seedKey() {
    return ruvedaz::deriveKey(ruvedaz::KeySeed(std::span<const uint8_t>(kSeed)));
}

std::string message(std::string_view memberText) {
    return ruvedaz::encode(ruvedaz::complete(memberText), seedKey());
}

std::string blob(std::string_view memberText, std::vector<uint8_t> key) {
    return asText(ruvedaz::encodeBk(memberText, ruvedaz::Key(key)).blob);
}

std::string noise(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char &c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

std::string seedBytes() { return {kSeed.begin(), kSeed.end()}; }

// A message whose check value was changed after completion wrote it.
std::string tampered() {
    std::string text = ruvedaz::complete(
        R"({"note":"this member text was changed on the way, after completion","chk":)");
    char &digit = text[text.size() - 2];
    digit = digit == '9' ? '8' : static_cast<char>(digit + 1);
    return ruvedaz::encode(text, seedKey());
}

const std::string kLong = R"({"report":")" + std::string(3000, 'x') + R"( spans segments","chk":)";

// The conversation of the tests, as pieces each side sends.
struct Piece {
    size_t side;
    std::string bytes;
};

std::vector<Piece> conversation() {
    return {
        {0, seedBytes()},
        {0, message(R"({"from":"client","hello":"server","chk":)")},
        {1, message(R"({"from":"server","hello":"client","chk":)")},
        {0, noise(300, 1) + blob(R"({"user":"alice","chk":)", {1, 2, 3, 4, 5, 6, 7, 8}) +
                noise(200, 2)},
        {1, message(kLong)},
        {1, tampered()},
        {0, blob(R"({"id":12,"name":"two byte key","chk":)", {9, 10})},
    };
}

void tcpFixture(const std::string &path, LinkKind link, const Address &a, const Address &b) {
    CaptureFile file(path, dltOf(link));
    TcpConversation c(file, link, a, 40001, b, 7000);
    c.handshake();
    std::array<uint32_t, 2> at{};
    for (const Piece &p : conversation()) {
        // Long pieces go in segments of 1400 bytes, as an MSS would cut them.
        for (size_t i = 0; i < p.bytes.size(); i += 1400) {
            const std::string part = p.bytes.substr(i, 1400);
            c.send(p.side, at[p.side], part);
            at[p.side] += static_cast<uint32_t>(part.size());
        }
        c.ack(1 - p.side, at[p.side]);
    }
    c.fin(0, at[0]);
    c.fin(1, at[1]);
}

void udpFixture(const std::string &path, LinkKind link, const Address &a, const Address &b) {
    CaptureFile file(path, dltOf(link));
    for (const Piece &p : conversation()) {
        if (p.bytes.size() > 1400) continue; // one datagram each
        const Bytes ip =
            ipPacket(p.side == 0 ? a : b, p.side == 0 ? b : a, 17,
                     udpHeader(p.side == 0 ? 40002 : 5353, p.side == 0 ? 5353 : 40002, p.bytes));
        file.add(framed(link, ip));
    }
}

// The TCP conversation cut off in the middle of the record of its last
// blob: what comes before is read, nothing after. Its last three frames
// (an acknowledgement and two FINs) have 16 + 60 bytes each.
void damagedFixture(const std::string &whole, const std::string &path) {
    const auto size = std::filesystem::file_size(whole);
    std::filesystem::copy_file(whole, path, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(path, size - 3 * 76 - 20);
}

// A blob in a frame the snapshot length cut short.
void cutFixture(const std::string &path) {
    CaptureFile file(path, DLT_EN10MB);
    TcpConversation c(file, kEthernet, ipv4(10, 0, 0, 1), 40003, ipv4(10, 0, 0, 2), 9000);
    c.handshake();
    const std::string b = blob(R"({"user":"cut short by the capture","chk":)", {1, 2, 3, 4});
    c.send(0, 0, b, TcpConversation::kPsh | TcpConversation::kAck, b.size() / 2);
    c.ack(1, static_cast<uint32_t>(b.size()));
}

// A datagram that starts with a Bk header naming an odd key length, which no
// blob has: a blob whose length byte was changed on the way.
void oddKeyFixture(const std::string &path) {
    CaptureFile file(path, DLT_EN10MB);
    std::string b = blob(R"({"user":"odd","chk":)", {1, 2, 3, 4});
    auto *header = reinterpret_cast<uint8_t *>(b.data());
    for (unsigned x = 0; x < 256 && ruvedaz::format::bkKeyLength(header) != 3; ++x)
        header[RUVEDAZ_FORMAT_BK_LENGTH_BYTE] = static_cast<uint8_t>(x);
    file.add(framed(kEthernet,
                    ipPacket(ipv4(10, 0, 0, 5), ipv4(10, 0, 0, 6), 17, udpHeader(40004, 6000, b))));
}

int writeFixtures(const std::filesystem::path &dir) {
    std::filesystem::create_directories(dir);
    tcpFixture((dir / "tcp-ipv4.pcap").string(), kEthernet, ipv4(10, 0, 0, 1), ipv4(10, 0, 0, 2));
    tcpFixture((dir / "tcp-ipv6-vlan.pcap").string(), kVlan, ipv6(1), ipv6(2));
    tcpFixture((dir / "tcp-cooked.pcap").string(), kCooked2, ipv4(192, 168, 1, 5),
               ipv4(192, 168, 1, 6));
    udpFixture((dir / "udp-ipv4.pcap").string(), kEthernet, ipv4(10, 0, 0, 3), ipv4(10, 0, 0, 4));
    udpFixture((dir / "udp-ipv6.pcap").string(), kRawIp, ipv6(3), ipv6(4));
    damagedFixture((dir / "tcp-ipv4.pcap").string(), (dir / "damaged.pcap").string());
    cutFixture((dir / "cut.pcap").string());
    oddKeyFixture((dir / "odd-key.pcap").string());
    return 0;
}

int writePayloads(const std::string &path, int count, char **inputs) {
    CaptureFile file(path, DLT_EN10MB);
    for (int i = 0; i < count; ++i) {
        std::FILE *in = std::fopen(inputs[i], "rb");
        if (in == nullptr) {
            std::perror(inputs[i]);
            return 1;
        }
        std::string bytes;
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) bytes.append(buf, n);
        std::fclose(in);
        const auto port = static_cast<uint16_t>(41000 + i);
        TcpConversation c(file, kEthernet, ipv4(10, 1, 0, 1), port, ipv4(10, 1, 0, 2), 7000);
        c.handshake();
        // Segments of 1, 7, 64 and 500 bytes in turn: every kind of cut.
        static constexpr size_t kSizes[] = {1, 7, 64, 500};
        uint32_t at = 0;
        for (size_t k = 0; at < bytes.size(); ++k) {
            const std::string part = bytes.substr(at, kSizes[k % 4]);
            c.send(0, at, part);
            at += static_cast<uint32_t>(part.size());
        }
        c.fin(0, at);
        for (size_t d = 0; d < bytes.size(); d += 1400)
            file.add(framed(kEthernet, ipPacket(ipv4(10, 1, 0, 1), ipv4(10, 1, 0, 2), 17,
                                                udpHeader(port, 5353, bytes.substr(d, 1400)))));
    }
    return 0;
}

int writeBulk(const std::string &path, uint64_t mebibytes) {
    CaptureFile file(path, DLT_EN10MB);
    constexpr size_t kConnections = 8;
    constexpr size_t kSegment = 1448;
    std::vector<TcpConversation> conns;
    conns.reserve(kConnections);
    for (size_t i = 0; i < kConnections; ++i) {
        conns.emplace_back(file, kEthernet, ipv4(10, 2, 0, static_cast<uint8_t>(i + 1)),
                           static_cast<uint16_t>(42000 + i), ipv4(10, 2, 1, 1), 45000);
        conns.back().handshake();
    }
    std::mt19937_64 gen(7);
    std::array<uint32_t, kConnections> at{};
    std::array<std::string, kConnections> pending;
    const std::string item[2] = {message(R"({"kind":"bulk","chk":)"),
                                 blob(R"({"kind":"bulk blob","chk":)", {1, 2, 3, 4, 5, 6})};
    uint64_t written = 0;
    for (uint64_t n = 0; written < mebibytes << 20; ++n) {
        const size_t c = n % kConnections;
        std::string &p = pending[c];
        if (at[c] == 0) p += seedBytes();
        while (p.size() < kSegment) {
            // Random bytes, and now and then an item between them.
            if (at[c] % (64 << 10) < kSegment && p.size() < 64) p += item[(at[c] >> 16) & 1];
            const uint64_t r = gen();
            p.append(reinterpret_cast<const char *>(&r), sizeof r);
        }
        const std::string part = p.substr(0, kSegment);
        p.erase(0, kSegment);
        conns[c].send(0, at[c], part);
        at[c] += static_cast<uint32_t>(part.size());
        if ((n / kConnections) % 4 == 3) conns[c].ack(1, at[c]); // every fourth segment
        written += part.size();
    }
    for (size_t i = 0; i < kConnections; ++i) conns[i].fin(0, at[i]);
    return 0;
}

// ---- live loopback traffic ----------------------------------------------

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

bool sendAll(int fd, const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, 0);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool readAll(int fd, size_t n) {
    std::vector<char> buf(n);
    size_t done = 0;
    while (done < n) {
        const ssize_t r = recv(fd, buf.data() + done, n - done, 0);
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

sockaddr_storage loopback(int family) {
    sockaddr_storage s{};
    if (family == AF_INET) {
        auto *a = reinterpret_cast<sockaddr_in *>(&s);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    } else {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&s);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
    }
    return s;
}

socklen_t sizeOf(int family) {
    return family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

// The conversation over a TCP connection on the loopback interface, each
// piece acknowledged by the peer reading it before the next is sent.
bool tcpTraffic(int family) {
    Fd listener(socket(family, SOCK_STREAM, 0));
    sockaddr_storage addr = loopback(family);
    socklen_t len = sizeOf(family);
    if (listener.fd < 0 || bind(listener.fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 ||
        listen(listener.fd, 1) != 0 ||
        getsockname(listener.fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return false;
    Fd client(socket(family, SOCK_STREAM, 0));
    if (client.fd < 0 || connect(client.fd, reinterpret_cast<sockaddr *>(&addr), len) != 0)
        return false;
    Fd server(accept(listener.fd, nullptr, nullptr));
    if (server.fd < 0) return false;
    const std::array<int, 2> fds = {client.fd, server.fd};
    for (const Piece &p : conversation())
        if (!sendAll(fds[p.side], p.bytes) || !readAll(fds[1 - p.side], p.bytes.size()))
            return false;
    shutdown(client.fd, SHUT_WR);
    shutdown(server.fd, SHUT_WR);
    return true;
}

bool udpTraffic(int family) {
    Fd a(socket(family, SOCK_DGRAM, 0));
    Fd b(socket(family, SOCK_DGRAM, 0));
    sockaddr_storage addrA = loopback(family);
    sockaddr_storage addrB = loopback(family);
    socklen_t lenA = sizeOf(family);
    socklen_t lenB = sizeOf(family);
    if (a.fd < 0 || b.fd < 0 || bind(a.fd, reinterpret_cast<sockaddr *>(&addrA), lenA) != 0 ||
        bind(b.fd, reinterpret_cast<sockaddr *>(&addrB), lenB) != 0 ||
        getsockname(a.fd, reinterpret_cast<sockaddr *>(&addrA), &lenA) != 0 ||
        getsockname(b.fd, reinterpret_cast<sockaddr *>(&addrB), &lenB) != 0 ||
        connect(a.fd, reinterpret_cast<sockaddr *>(&addrB), lenB) != 0 ||
        connect(b.fd, reinterpret_cast<sockaddr *>(&addrA), lenA) != 0)
        return false;
    const std::array<int, 2> fds = {a.fd, b.fd};
    const auto exchanged = [&](const Piece &p) {
        return p.bytes.size() > 1400 || (send(fds[p.side], p.bytes.data(), p.bytes.size(), 0) ==
                                             static_cast<ssize_t>(p.bytes.size()) &&
                                         readAll(fds[1 - p.side], p.bytes.size()));
    };
    return std::ranges::all_of(conversation(), exchanged);
}

int captureLoopback(const std::string &path) {
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t *live = pcap_create("lo", error);
    if (live == nullptr) {
        std::fprintf(stderr, "no loopback capture: %s\n", error);
        return 77;
    }
    pcap_set_snaplen(live, 262144);
    pcap_set_immediate_mode(live, 1);
    pcap_set_buffer_size(live, 64 << 20);
    if (pcap_activate(live) < 0) {
        std::fprintf(stderr, "no loopback capture: %s\n", pcap_geterr(live));
        pcap_close(live);
        return 77;
    }
    // Only the test's own traffic: whatever else uses the loopback interface
    // (on ports the test does not know yet) would only add frames.
    bpf_program filter{};
    if (pcap_compile(live, &filter, "tcp or udp", 1, PCAP_NETMASK_UNKNOWN) == 0) {
        pcap_setfilter(live, &filter);
        pcap_freecode(&filter);
    }
    pcap_dumper_t *out = pcap_dump_open(live, path.c_str());
    if (out == nullptr) {
        std::fprintf(stderr, "%s\n", pcap_geterr(live));
        pcap_close(live);
        return 1;
    }
    pcap_setnonblock(live, 1, error);
    // The kernel holds what was captured in a ring that a loaded machine
    // would let the later conversations overrun: drain it after each one,
    // until it stays quiet.
    const auto drain = [&] {
        auto quietSince = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - quietSince < std::chrono::milliseconds(300)) {
            const int n = pcap_dispatch(live, -1, pcap_dump, reinterpret_cast<u_char *>(out));
            if (n > 0) quietSince = std::chrono::steady_clock::now();
            if (n < 0) break;
            if (n == 0) poll(nullptr, 0, 10);
        }
    };
    const std::array<std::pair<bool (*)(int), int>, 4> conversations = {{{tcpTraffic, AF_INET},
                                                                         {tcpTraffic, AF_INET6},
                                                                         {udpTraffic, AF_INET},
                                                                         {udpTraffic, AF_INET6}}};
    bool ok = true;
    for (const auto &[traffic, family] : conversations) {
        ok = ok && traffic(family);
        drain();
    }
    pcap_dump_close(out);
    pcap_close(live);
    if (!ok) {
        std::fprintf(stderr, "the loopback traffic failed: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (argc == 3 && mode == "--loopback") return captureLoopback(argv[2]);
        if (argc == 4 && mode == "--bulk")
            return writeBulk(argv[2], std::strtoull(argv[3], nullptr, 10));
        if (argc >= 3 && mode == "--payloads") return writePayloads(argv[2], argc - 3, argv + 3);
        if (argc == 2) return writeFixtures(argv[1]);
        std::fprintf(stderr, "usage: write_captures DIR | --loopback FILE | --bulk FILE MIB | "
                             "--payloads FILE IN...\n");
        return 2;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "write_captures: %s\n", e.what());
        return 1;
    }
}
