// SPDX-License-Identifier: MIT
#include "capture/packet.h"

#include <algorithm>
#include <cstdio>

namespace ruvedaz::scan {
namespace {

using Bytes = std::span<const uint8_t>;

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[1]) << 8 | p[0];
}

constexpr uint16_t kEtherIpv4 = 0x0800;
constexpr uint16_t kEtherIpv6 = 0x86DD;
constexpr uint16_t kEther8021Q = 0x8100;
constexpr uint16_t kEther8021AD = 0x88A8;
constexpr uint16_t kEtherQinQ = 0x9100; // the tag stacked switches used before 802.1ad
constexpr uint8_t kProtoTcp = 6;
constexpr uint8_t kProtoUdp = 17;

// The window scale a SYN's options give (RFC 7323: at most 14), or -1.
int8_t windowScaleOption(Bytes options) {
    for (size_t i = 0; i < options.size();) {
        const uint8_t kind = options[i];
        if (kind == 0) break; // end of the list
        if (kind == 1) {      // no-op
            ++i;
            continue;
        }
        if (i + 1 >= options.size() || options[i + 1] < 2) break;
        const size_t len = options[i + 1];
        if (i + len > options.size()) break;
        if (kind == 3 && len == 3)
            return static_cast<int8_t>(std::min<uint8_t>(options[i + 2], 14));
        i += len;
    }
    return -1;
}

// The transport header and payload, once IP has said where they are. avail
// is what the frame holds of the IP payload, length what the IP header says
// it is.
void decodeTransport(uint8_t proto, Bytes avail, size_t length, Packet &out) {
    if (proto == kProtoUdp) {
        if (avail.size() < 8 || length < 8) {
            out.kind = avail.size() < length ? Packet::Kind::Other : Packet::Kind::Malformed;
            return;
        }
        const size_t udpLen = be16(avail.data() + 4);
        // Length 0 is a jumbogram's; otherwise the UDP length must fit in IP's.
        const size_t total = udpLen == 0 ? length : udpLen;
        if (total < 8 || total > length) {
            out.kind = Packet::Kind::Malformed;
            return;
        }
        out.kind = Packet::Kind::Udp;
        out.srcPort = be16(avail.data());
        out.dstPort = be16(avail.data() + 2);
        const size_t have = std::min(avail.size(), total);
        out.payload = avail.subspan(8, have - 8);
        out.missing = static_cast<uint32_t>(total - have);
        return;
    }
    if (proto == kProtoTcp) {
        // A header cut off by the snapshot length tells nothing usable.
        if (avail.size() < 20 || length < 20) {
            out.kind = avail.size() < length ? Packet::Kind::Other : Packet::Kind::Malformed;
            return;
        }
        const size_t headerLen = static_cast<size_t>(avail[12] >> 4) * 4;
        if (headerLen < 20 || headerLen > length) {
            out.kind = Packet::Kind::Malformed;
            return;
        }
        if (headerLen > avail.size()) {
            out.kind = Packet::Kind::Other;
            return;
        }
        out.kind = Packet::Kind::Tcp;
        out.srcPort = be16(avail.data());
        out.dstPort = be16(avail.data() + 2);
        out.seq = be32(avail.data() + 4);
        out.ack = be32(avail.data() + 8);
        out.flags = avail[13];
        out.window = be16(avail.data() + 14);
        if ((out.flags & kTcpSyn) != 0)
            out.windowShift = windowScaleOption(avail.subspan(20, headerLen - 20));
        const size_t have = std::min(avail.size(), length);
        out.payload = avail.subspan(headerLen, have - headerLen);
        out.missing = static_cast<uint32_t>(length - have);
        return;
    }
    out.kind = Packet::Kind::Other;
}

void decodeIpv4(Bytes b, Packet &out) {
    if (b.size() < 20) {
        out.kind = Packet::Kind::Other;
        return;
    }
    const size_t headerLen = static_cast<size_t>(b[0] & 0x0F) * 4;
    const size_t total = be16(b.data() + 2);
    if ((b[0] >> 4) != 4 || headerLen < 20 || total < headerLen) {
        out.kind = Packet::Kind::Malformed;
        return;
    }
    if (b.size() < headerLen) {
        out.kind = Packet::Kind::Other;
        return;
    }
    std::copy_n(b.data() + 12, 4, out.src.begin());
    std::copy_n(b.data() + 16, 4, out.dst.begin());
    // Bytes past the total length are link padding (Ethernet's minimum frame).
    const Bytes avail = b.subspan(headerLen, std::min(b.size(), total) - headerLen);
    const uint16_t fragment = be16(b.data() + 6);
    if ((fragment & 0x3FFF) != 0) { // more fragments, or an offset
        out.kind = Packet::Kind::Fragment;
        out.fragmentId = be16(b.data() + 4);
        out.fragmentOffset = static_cast<uint32_t>(fragment & 0x1FFF) * 8;
        out.moreFragments = (fragment & 0x2000) != 0;
        out.protocol = b[9];
        out.payload = avail;
        out.missing = static_cast<uint32_t>(total - headerLen - avail.size());
        return;
    }
    decodeTransport(b[9], avail, total - headerLen, out);
}

void decodeIpv6(Bytes b, Packet &out) {
    if (b.size() < 40) {
        out.kind = Packet::Kind::Other;
        return;
    }
    if ((b[0] >> 4) != 6) {
        out.kind = Packet::Kind::Malformed;
        return;
    }
    out.v6 = true;
    std::copy_n(b.data() + 8, 16, out.src.begin());
    std::copy_n(b.data() + 24, 16, out.dst.begin());
    size_t length = be16(b.data() + 4);
    // Payload length 0: a jumbogram (its length is in an option) or a
    // capture that wrote 0; either way the frame's own end is all there is.
    if (length == 0) length = b.size() - 40;
    Bytes rest = b.subspan(40, std::min(b.size() - 40, length));
    uint8_t next = b[6];
    // Extension headers, at most a handful in any real packet; the bound
    // keeps a crafted chain from looping long.
    for (int hops = 0; hops < 16; ++hops) {
        switch (next) {
        case 0:  // hop-by-hop options
        case 43: // routing
        case 60: // destination options
        case 51: // authentication header
        case 44: // fragment
        {
            if (rest.size() < 8) {
                out.kind = rest.size() < length ? Packet::Kind::Other : Packet::Kind::Malformed;
                return;
            }
            size_t extLen = 8;
            if (next == 51)
                extLen = (static_cast<size_t>(rest[1]) + 2) * 4;
            else if (next != 44)
                extLen = (static_cast<size_t>(rest[1]) + 1) * 8;
            if (next == 44 && (be16(rest.data() + 2) & 0xFFF9) != 0) {
                // An offset or more fragments to come; an atomic fragment
                // (offset 0, no more) is the whole packet and reads on.
                out.kind = Packet::Kind::Fragment;
                out.fragmentId = be32(rest.data() + 4);
                out.fragmentOffset = be16(rest.data() + 2) & 0xFFF8U;
                out.moreFragments = (rest[3] & 1) != 0;
                out.protocol = rest[0];
                out.payload = rest.subspan(8);
                out.missing = static_cast<uint32_t>(length - rest.size());
                return;
            }
            if (extLen > length) {
                out.kind = Packet::Kind::Malformed;
                return;
            }
            if (extLen > rest.size()) {
                out.kind = Packet::Kind::Other;
                return;
            }
            next = rest[0];
            rest = rest.subspan(extLen);
            length -= extLen;
            break;
        }
        default: decodeTransport(next, rest, length, out); return;
        }
    }
    out.kind = Packet::Kind::Malformed;
}

void decodeIp(uint16_t etherType, Bytes b, Packet &out) {
    if (etherType == kEtherIpv4)
        decodeIpv4(b, out);
    else if (etherType == kEtherIpv6)
        decodeIpv6(b, out);
    else
        out.kind = Packet::Kind::Other;
}

// The EtherType after any number of VLAN tags (bounded, as for IPv6).
void decodeTagged(uint16_t etherType, Bytes b, Packet &out) {
    for (int tags = 0; tags < 8; ++tags) {
        if (etherType != kEther8021Q && etherType != kEther8021AD && etherType != kEtherQinQ) {
            decodeIp(etherType, b, out);
            return;
        }
        if (b.size() < 4) {
            out.kind = Packet::Kind::Other;
            return;
        }
        etherType = be16(b.data() + 2);
        b = b.subspan(4);
    }
    out.kind = Packet::Kind::Malformed;
}

void decodeRawIp(Bytes b, Packet &out) {
    if (b.empty()) {
        out.kind = Packet::Kind::Other;
        return;
    }
    const unsigned version = b[0] >> 4U;
    if (version == 4)
        decodeIpv4(b, out);
    else if (version == 6)
        decodeIpv6(b, out);
    else
        out.kind = Packet::Kind::Other;
}

// BSD address families for IPv6 differ between the systems.
void decodeLoopback(uint32_t family, Bytes b, Packet &out) {
    if (family == 2)
        decodeIpv4(b, out);
    else if (family == 10 || family == 24 || family == 28 || family == 30)
        decodeIpv6(b, out);
    else
        out.kind = Packet::Kind::Other;
}

} // namespace

void decodeReassembled(uint8_t protocol, std::span<const uint8_t> datagram, Packet &out) {
    out.kind = Packet::Kind::Other;
    out.payload = {};
    out.missing = 0;
    decodeTransport(protocol, datagram, datagram.size(), out);
}

bool knownLinkType(uint32_t linkType) {
    switch (linkType) {
    case kLinkNull:
    case kLinkEthernet:
    case kLinkRaw:
    case kLinkLoop:
    case kLinkLinuxSll:
    case kLinkIpv4:
    case kLinkIpv6:
    case kLinkLinuxSll2: return true;
    default: return false;
    }
}

bool decodePacket(uint32_t linkType, std::span<const uint8_t> frame, Packet &out) {
    if (!knownLinkType(linkType)) return false;
    out = Packet{};
    const Bytes b = frame;
    switch (linkType) {
    case kLinkEthernet:
        if (b.size() < 14) break;
        decodeTagged(be16(b.data() + 12), b.subspan(14), out);
        return true;
    case kLinkLinuxSll:
        if (b.size() < 16) break;
        decodeTagged(be16(b.data() + 14), b.subspan(16), out);
        return true;
    case kLinkLinuxSll2:
        if (b.size() < 20) break;
        decodeTagged(be16(b.data()), b.subspan(20), out);
        return true;
    case kLinkNull: {
        if (b.size() < 4) break;
        // The capturing host's byte order, unknown here; the families are
        // small numbers, so the order that gives one is the right one.
        const uint32_t le = le32(b.data());
        decodeLoopback(le <= 0xFFFF ? le : be32(b.data()), b.subspan(4), out);
        return true;
    }
    case kLinkLoop:
        if (b.size() < 4) break;
        decodeLoopback(be32(b.data()), b.subspan(4), out);
        return true;
    case kLinkIpv4: decodeIpv4(b, out); return true;
    case kLinkIpv6: decodeIpv6(b, out); return true;
    default: decodeRawIp(b, out); return true;
    }
    out.kind = Packet::Kind::Other;
    return true;
}

std::string endpointText(bool v6, const std::array<uint8_t, 16> &addr, uint16_t port) {
    char buf[64];
    if (!v6) {
        std::snprintf(buf, sizeof buf, "%u.%u.%u.%u:%u", addr[0], addr[1], addr[2], addr[3], port);
        return buf;
    }
    // The usual short form: the longest run of two or more zero groups (the
    // first of equal runs) becomes "::", hex digits in lower case.
    uint16_t group[8];
    for (size_t i = 0; i < 8; ++i) group[i] = be16(addr.data() + 2 * i);
    size_t bestAt = 8, bestLen = 1;
    for (size_t i = 0; i < 8;) {
        size_t j = i;
        while (j < 8 && group[j] == 0) ++j;
        if (j - i > bestLen) {
            bestAt = i;
            bestLen = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string text = "[";
    for (size_t i = 0; i < 8; ++i) {
        if (i == bestAt) {
            text += "::";
            i += bestLen - 1;
            continue;
        }
        if (i != 0 && i != bestAt + bestLen) text += ':';
        std::snprintf(buf, sizeof buf, "%x", group[i]);
        text += buf;
    }
    std::snprintf(buf, sizeof buf, "]:%u", port);
    return text + buf;
}

} // namespace ruvedaz::scan
