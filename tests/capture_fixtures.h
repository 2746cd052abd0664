// SPDX-License-Identifier: MIT
// Capture files for the tests, written through libpcap's own dump API: frames
// built here byte by byte (Ethernet, VLAN tags, Linux cooked capture, raw IP;
// IPv4, IPv6; UDP, TCP) and TCP conversations with chosen sequence numbers.
#ifndef RUVEDAZ_TESTS_CAPTURE_FIXTURES_H
#define RUVEDAZ_TESTS_CAPTURE_FIXTURES_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <pcap/pcap.h>

namespace ruvedaz::test {

using Bytes = std::vector<uint8_t>;

struct Address {
    bool v6 = false;
    std::array<uint8_t, 16> bytes{};
};

inline Address ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    Address r;
    r.bytes = {a, b, c, d};
    return r;
}

// 2001:db8::<last>
inline Address ipv6(uint16_t last) {
    Address r;
    r.v6 = true;
    r.bytes = {0x20, 0x01, 0x0d, 0xb8};
    r.bytes[14] = static_cast<uint8_t>(last >> 8);
    r.bytes[15] = static_cast<uint8_t>(last);
    return r;
}

inline void put16(Bytes &b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}
inline void put32(Bytes &b, size_t at, uint32_t v) {
    put16(b, at, v >> 16);
    put16(b, at + 2, v & 0xFFFF);
}

// A header and what follows it, in one buffer sized at once: GCC 12 at -O3
// warns of a bound it imagines (-Warray-bounds) when a short header vector
// grows by insert.
template <class Tail> Bytes behind(const Bytes &header, const Tail &tail) {
    Bytes b(header.size() + tail.size());
    std::copy(header.begin(), header.end(), b.begin());
    std::copy(tail.begin(), tail.end(), b.begin() + static_cast<ptrdiff_t>(header.size()));
    return b;
}

// What an IP header carries before the transport header: IPv4 options
// (a header longer than 20 bytes), or an IPv6 extension header.
enum class IpExtra { none, hopByHop, ipv4Options, authentication };

// An IP packet around a transport header and payload.
inline Bytes ipPacket(const Address &src, const Address &dst, uint8_t proto, const Bytes &transport,
                      IpExtra extra = IpExtra::none) {
    Bytes b;
    if (!src.v6) {
        // Options: a record-route option with room for two addresses (11
        // bytes) and the end of the list, padded to 12: IHL 8.
        const size_t options = extra == IpExtra::ipv4Options ? 12 : 0;
        b.assign(20 + options, 0);
        b[0] = static_cast<uint8_t>(0x40 | ((20 + options) / 4));
        put16(b, 2, static_cast<uint32_t>(b.size() + transport.size()));
        b[8] = 64;
        b[9] = proto;
        std::copy_n(src.bytes.begin(), 4, b.begin() + 12);
        std::copy_n(dst.bytes.begin(), 4, b.begin() + 16);
        if (options != 0) {
            b[20] = 7;  // record route
            b[21] = 11; // its length
            b[22] = 4;  // pointer: the first empty slot
        }
    } else {
        // Hop-by-hop options count their length in 8 bytes beyond the
        // first 8; the authentication header in 4 bytes beyond the first 8
        // (here 24 bytes: 4 of header, 4 of index, 4 of sequence number, 12
        // of check value).
        const size_t ext =
            extra == IpExtra::hopByHop ? 8 : (extra == IpExtra::authentication ? 24 : 0);
        b.assign(40 + ext, 0);
        b[0] = 0x60;
        put16(b, 4, static_cast<uint32_t>(ext + transport.size()));
        b[6] = extra == IpExtra::hopByHop ? 0 : (extra == IpExtra::authentication ? 51 : proto);
        b[7] = 64;
        std::copy(src.bytes.begin(), src.bytes.end(), b.begin() + 8);
        std::copy(dst.bytes.begin(), dst.bytes.end(), b.begin() + 24);
        if (extra == IpExtra::hopByHop) {
            b[40] = proto; // next header; length 0 means 8 bytes; PadN fills them
            b[42] = 1;
            b[43] = 4;
        } else if (extra == IpExtra::authentication) {
            b[40] = proto;
            b[41] = 24 / 4 - 2;
            put32(b, 44, 0x1234); // security parameters index
            put32(b, 48, 1);      // sequence number
        }
    }
    return behind(b, transport);
}

inline Bytes tcpHeader(uint16_t sport, uint16_t dport, uint32_t seq, uint32_t ack, uint8_t flags,
                       std::string_view payload) {
    Bytes b(20, 0);
    put16(b, 0, sport);
    put16(b, 2, dport);
    put32(b, 4, seq);
    put32(b, 8, ack);
    b[12] = 5 << 4;
    b[13] = flags;
    put16(b, 14, 65535);
    return behind(b, payload);
}

inline Bytes udpHeader(uint16_t sport, uint16_t dport, std::string_view payload) {
    Bytes b(8, 0);
    put16(b, 0, sport);
    put16(b, 2, dport);
    put16(b, 4, static_cast<uint32_t>(8 + payload.size()));
    return behind(b, payload);
}

// Link layers around an IP packet.
inline uint16_t etherTypeOf(const Bytes &ip) { return (ip[0] >> 4) == 6 ? 0x86DD : 0x0800; }

inline Bytes ethernet(const Bytes &ip, const std::vector<uint16_t> &tagTypes = {}) {
    Bytes h = {0x02, 0, 0, 0, 0, 2, 0x02, 0, 0, 0, 0, 1};
    for (const uint16_t tpid : tagTypes) {
        h.push_back(static_cast<uint8_t>(tpid >> 8));
        h.push_back(static_cast<uint8_t>(tpid));
        h.push_back(0x00); // priority 0, VLAN 42
        h.push_back(42);
    }
    h.push_back(static_cast<uint8_t>(etherTypeOf(ip) >> 8));
    h.push_back(static_cast<uint8_t>(etherTypeOf(ip)));
    Bytes b = behind(h, ip);
    // Ethernet's minimum frame: the padding is no part of the IP packet.
    if (b.size() < 60) b.resize(60, 0);
    return b;
}

inline Bytes linuxCooked(const Bytes &ip) {
    Bytes h(16, 0);
    put16(h, 2, 1); // ARPHRD_ETHER
    put16(h, 4, 6); // address length
    put16(h, 14, etherTypeOf(ip));
    return behind(h, ip);
}

inline Bytes linuxCooked2(const Bytes &ip) {
    Bytes h(20, 0);
    put16(h, 0, etherTypeOf(ip));
    put32(h, 4, 3); // interface index
    put16(h, 8, 1); // ARPHRD_ETHER
    h[11] = 6;
    return behind(h, ip);
}

// A pcap file written through pcap_dump. Frames are numbered from 1 in the
// order they are added.
class CaptureFile {
public:
    CaptureFile(const std::string &path, int dlt, bool nano = false)
        : dead_(pcap_open_dead_with_tstamp_precision(
              dlt, 262144, nano ? PCAP_TSTAMP_PRECISION_NANO : PCAP_TSTAMP_PRECISION_MICRO)),
          dumper_(pcap_dump_open(dead_, path.c_str())) {}
    CaptureFile(const CaptureFile &) = delete;
    CaptureFile &operator=(const CaptureFile &) = delete;
    ~CaptureFile() { close(); }

    [[nodiscard]] bool ok() const { return dumper_ != nullptr; }

    // The frame's bytes; the capture keeps the first `keep` of them (all
    // when keep is larger), as a snapshot length would.
    uint64_t add(const Bytes &frame, size_t keep = SIZE_MAX) {
        pcap_pkthdr h{};
        h.ts.tv_sec = 1700000000 + static_cast<long>(frames_) + waited_;
        h.caplen = static_cast<bpf_u_int32>(std::min(keep, frame.size()));
        h.len = static_cast<bpf_u_int32>(frame.size());
        pcap_dump(reinterpret_cast<u_char *>(dumper_), &h, frame.data());
        return ++frames_;
    }
    // A header whose captured length is what the caller says, followed by
    // what bytes there are: for damaged files.
    void addRaw(uint32_t caplen, uint32_t len, const Bytes &bytes) {
        pcap_pkthdr h{};
        h.caplen = caplen;
        h.len = len;
        pcap_dump_flush(dumper_);
        FILE *f = pcap_dump_file(dumper_);
        const uint32_t words[4] = {0, 0, h.caplen, h.len};
        std::fwrite(words, sizeof words, 1, f);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        ++frames_;
    }
    // Frames come a second apart; the next one this much later.
    void wait(long seconds) { waited_ += seconds; }
    void close() {
        if (dumper_ != nullptr) pcap_dump_close(dumper_);
        if (dead_ != nullptr) pcap_close(dead_);
        dumper_ = nullptr;
        dead_ = nullptr;
    }

private:
    pcap_t *dead_;
    pcap_dumper_t *dumper_;
    uint64_t frames_ = 0;
    long waited_ = 0;
};

enum LinkKind { kEthernet, kVlan, kStackedVlan, kCooked, kCooked2, kRawIp };

inline int dltOf(LinkKind link) {
    switch (link) {
    case kCooked: return DLT_LINUX_SLL;
    case kCooked2: return DLT_LINUX_SLL2;
    case kRawIp: return DLT_RAW;
    default: return DLT_EN10MB;
    }
}

inline size_t linkHeaderLength(LinkKind link) {
    switch (link) {
    case kVlan: return 18;
    case kStackedVlan: return 22;
    case kCooked: return 16;
    case kCooked2: return 20;
    case kRawIp: return 0;
    default: return 14;
    }
}

inline Bytes framed(LinkKind link, const Bytes &ip) {
    switch (link) {
    case kVlan: return ethernet(ip, {0x8100});
    case kStackedVlan: return ethernet(ip, {0x88A8, 0x8100});
    case kCooked: return linuxCooked(ip);
    case kCooked2: return linuxCooked2(ip);
    case kRawIp: return ip;
    default: return ethernet(ip);
    }
}

// One TCP connection between a client (side 0) and a server (side 1).
// Sequence numbers are given relative to each side's first payload byte.
class TcpConversation {
public:
    static constexpr uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08, kAck = 0x10;

    TcpConversation(CaptureFile &file, LinkKind link, const Address &client, uint16_t clientPort,
                    const Address &server, uint16_t serverPort, uint32_t clientIsn = 1000,
                    uint32_t serverIsn = 5000)
        : file_(file),
          link_(link), addr_{client, server}, port_{clientPort, serverPort}, isn_{clientIsn,
                                                                                  serverIsn} {}

    void handshake() {
        frame(0, isn_[0], 0, kSyn, "");
        frame(1, isn_[1], isn_[0] + 1, kSyn | kAck, "");
        frame(0, isn_[0] + 1, isn_[1] + 1, kAck, "");
    }
    // Payload from side at its relative position, acknowledging what the
    // other side has sent so far (or `acks` bytes of it when given).
    uint64_t send(size_t side, uint32_t rel, std::string_view payload, uint8_t flags = kPsh | kAck,
                  size_t keep = SIZE_MAX) {
        return frame(side, seqOf(side, rel), seqOf(1 - side, acked_[1 - side]), flags, payload,
                     keep);
    }
    // An acknowledgement from side of the other side's bytes before rel.
    uint64_t ack(size_t side, uint32_t rel) {
        acked_[1 - side] = rel;
        return frame(side, seqOf(side, sent_[side]), seqOf(1 - side, rel), kAck, "");
    }
    uint64_t fin(size_t side, uint32_t rel) {
        return frame(side, seqOf(side, rel), seqOf(1 - side, acked_[1 - side]), kFin | kAck, "");
    }
    uint64_t reset(size_t side, uint32_t rel) { return frame(side, seqOf(side, rel), 0, kRst, ""); }
    [[nodiscard]] uint32_t seqOf(size_t side, uint32_t rel) const { return isn_[side] + 1 + rel; }

private:
    uint64_t frame(size_t side, uint32_t seq, uint32_t ack, uint8_t flags, std::string_view payload,
                   size_t keep = SIZE_MAX) {
        const size_t s = side;
        const size_t o = 1 - side;
        const uint32_t end = seq + static_cast<uint32_t>(payload.size()) - isn_[s] - 1;
        if ((flags & kSyn) == 0 && end > sent_[s] && end < 0x80000000U) sent_[s] = end;
        const Bytes ip = ipPacket(addr_[s], addr_[o], 6,
                                  tcpHeader(port_[s], port_[o], seq, ack, flags, payload));
        const Bytes f = framed(link_, ip);
        const size_t header = linkHeaderLength(link_) + (addr_[s].v6 ? 40 : 20) + 20;
        return file_.add(f, keep == SIZE_MAX ? SIZE_MAX : header + keep);
    }

    CaptureFile &file_;
    LinkKind link_;
    std::array<Address, 2> addr_;
    std::array<uint16_t, 2> port_;
    std::array<uint32_t, 2> isn_;
    std::array<uint32_t, 2> sent_{};
    std::array<uint32_t, 2> acked_{};
};

} // namespace ruvedaz::test

#endif
