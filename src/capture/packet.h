// SPDX-License-Identifier: MIT
// One captured frame taken apart: link layer, IPv4 or IPv6, then UDP or TCP.
// Plain byte parsing with no library behind it, so that every front end (the
// libpcap reader, a reader of its own in a build without libpcap, the fuzz
// target) shares it.
#ifndef RUVEDAZ_CAPTURE_PACKET_H
#define RUVEDAZ_CAPTURE_PACKET_H

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace ruvedaz::scan {

// Link types by the numbers capture files store (LINKTYPE_*). For these
// types libpcap's DLT_* numbers are the same except DLT_RAW and DLT_LOOP,
// whose values differ between systems; its reader translates those two.
enum LinkType : uint32_t {
    kLinkNull = 0, // BSD loopback: a 4-byte address family in the capturing host's order
    kLinkEthernet = 1,
    kLinkRaw = 101,
    kLinkLoop = 108, // OpenBSD loopback: the family in network order
    kLinkLinuxSll = 113,
    kLinkIpv4 = 228,
    kLinkIpv6 = 229,
    kLinkLinuxSll2 = 276,
};

bool knownLinkType(uint32_t linkType);

// TCP flags as in the header's low byte.
enum TcpFlag : uint8_t {
    kTcpFin = 0x01,
    kTcpSyn = 0x02,
    kTcpRst = 0x04,
    kTcpAck = 0x10,
};

struct Packet {
    enum class Kind : uint8_t {
        Tcp,
        Udp,
        Fragment,  // a piece of a fragmented IP datagram
        Other,     // no IP, or IP carrying neither TCP nor UDP
        Malformed, // a header that contradicts itself or its lengths
    };
    Kind kind = Kind::Other;
    bool v6 = false;
    std::array<uint8_t, 16> src{}; // IPv4 addresses in the first four bytes
    std::array<uint8_t, 16> dst{};
    uint16_t srcPort = 0;
    uint16_t dstPort = 0;
    // TCP only.
    uint32_t seq = 0;
    uint32_t ack = 0;
    uint8_t flags = 0;
    uint16_t window = 0;     // as the header gives it, unscaled
    int8_t windowShift = -1; // a SYN's window scale option, or -1 for none
    // The payload bytes the frame holds, and how many more the IP header
    // says there were: the frame was cut short when it was captured.
    std::span<const uint8_t> payload;
    uint32_t missing = 0;
    // Fragment only: the datagram it belongs to and its place in it; the
    // payload is the fragment's data.
    uint32_t fragmentId = 0;
    uint32_t fragmentOffset = 0; // in bytes
    bool moreFragments = false;
    uint8_t protocol = 0; // what the whole datagram carries
};

// Fills out from one frame of the given link type. Only the parsing of its
// headers decides the kind; nothing is validated beyond what the lengths
// need (no checksums: captures taken with offloading have wrong ones).
// Returns false, with out untouched, for a link type knownLinkType rejects.
bool decodePacket(uint32_t linkType, std::span<const uint8_t> frame, Packet &out);

// The transport header and payload of a datagram put together from its
// fragments: out keeps its addresses and gets the rest, as decodePacket
// gives it for a datagram that came whole.
void decodeReassembled(uint8_t protocol, std::span<const uint8_t> datagram, Packet &out);

// "10.0.0.1:5000" or "[2001:db8::1]:80", addresses in their usual short form.
std::string endpointText(bool v6, const std::array<uint8_t, 16> &addr, uint16_t port);

} // namespace ruvedaz::scan

#endif
