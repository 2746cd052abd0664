// SPDX-License-Identifier: MIT
#include "capture/flows.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace ruvedaz::scan {

struct FlowDecoder::FlowKey {
    // The two endpoints in a fixed order, so that both directions of a
    // connection find the same entry.
    std::array<uint8_t, 16> lowAddr{};
    std::array<uint8_t, 16> highAddr{};
    uint16_t lowPort = 0;
    uint16_t highPort = 0;
    bool v6 = false;
    bool operator==(const FlowKey &) const = default;
};

size_t FlowDecoder::FlowKeyHash::operator()(const FlowKey &k) const {
    // FNV-1a over the fields; flows are few next to the bytes they carry.
    uint64_t h = 0xCBF29CE484222325ULL;
    const auto mix = [&h](const uint8_t *p, size_t n) {
        for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ULL;
    };
    mix(k.lowAddr.data(), k.v6 ? 16 : 4);
    mix(k.highAddr.data(), k.v6 ? 16 : 4);
    const std::array<uint8_t, 4> ports = {
        static_cast<uint8_t>(k.lowPort), static_cast<uint8_t>(k.lowPort >> 8),
        static_cast<uint8_t>(k.highPort), static_cast<uint8_t>(k.highPort >> 8)};
    mix(ports.data(), ports.size());
    return static_cast<size_t>(h);
}

struct FlowDecoder::FragmentKey {
    std::array<uint8_t, 16> src{};
    std::array<uint8_t, 16> dst{};
    uint32_t id = 0;
    uint8_t protocol = 0;
    bool v6 = false;
    bool operator==(const FragmentKey &) const = default;
};

size_t FlowDecoder::FragmentKeyHash::operator()(const FragmentKey &k) const {
    uint64_t h = 0xCBF29CE484222325ULL ^ k.id ^ (uint64_t{k.protocol} << 32);
    for (size_t i = 0; i < 16; ++i)
        h = (h ^ k.src[i] ^ (uint64_t{k.dst[i]} << 8)) * 0x100000001B3ULL;
    return static_cast<size_t>(h);
}

// The fragments of one datagram so far, by their offset.
struct FlowDecoder::Reassembly {
    std::map<uint32_t, std::vector<uint8_t>> pieces;
    uint32_t total = 0; // known once the last fragment is in
    bool lastSeen = false;
    bool cut = false; // a fragment was cut short: the datagram cannot be whole
    uint64_t firstFrame = 0;
    uint64_t count = 0;
    uint64_t started = 0; // fragmentClock_ when it began
    size_t bytes = 0;
};

namespace {

struct Pending {
    std::vector<uint8_t> bytes;
    uint32_t missing = 0;
    uint64_t frame = 0;
};

} // namespace

// One direction of a TCP connection. Its position counts bytes from the
// first one after the SYN; nextSeq is the sequence number at nextPos, and
// any other sequence number is placed by its 32-bit distance from nextSeq,
// which is what makes the wrap-around of the numbers harmless.
struct FlowDecoder::Direction {
    StreamInfo info;
    uint64_t stream = 0; // 0 until the first byte goes out
    bool started = false;
    bool synSeen = false;
    bool closed = false;
    bool finSeen = false;
    bool acked = false;
    uint32_t isn = 0;
    uint32_t nextSeq = 0;
    uint64_t nextPos = 0;
    uint64_t finPos = 0;
    uint64_t ackedPos = 0; // all bytes before it reached the peer
    std::map<uint64_t, Pending> pending;
    size_t pendingBytes = 0;

    [[nodiscard]] int64_t positionOf(uint32_t seq) const {
        return static_cast<int64_t>(nextPos) + static_cast<int32_t>(seq - nextSeq);
    }
    void reset(uint64_t conversation) {
        StreamInfo keep = std::move(info);
        *this = Direction{};
        info = std::move(keep);
        info.conversation = conversation;
    }
};

struct FlowDecoder::Connection {
    std::array<Direction, 2> dir;
};

FlowDecoder::FlowDecoder(StreamEvents &events, FlowLimits limits)
    : events_(events), limits_(limits) {}

FlowDecoder::~FlowDecoder() = default;

bool FlowDecoder::record(const CaptureRecord &record) {
    ++stats_.frames;
    Packet p;
    if (!decodePacket(record.linkType, record.bytes, p)) return false;
    if (p.missing != 0 && (p.kind == Packet::Kind::Tcp || p.kind == Packet::Kind::Udp))
        ++stats_.cutFrames;
    switch (p.kind) {
    case Packet::Kind::Tcp: tcp(p, record.frame); break;
    case Packet::Kind::Udp: udp(p, record.frame); break;
    case Packet::Kind::Fragment: fragment(p, record.frame); break;
    case Packet::Kind::Malformed:
        if (stats_.malformed++ == 0) stats_.firstMalformedFrame = record.frame;
        break;
    case Packet::Kind::Other: break;
    }
    return true;
}

void FlowDecoder::dropFragments(Reassembly &r) {
    if (stats_.firstLostFragmentFrame == 0 || r.firstFrame < stats_.firstLostFragmentFrame)
        stats_.firstLostFragmentFrame = r.firstFrame;
    stats_.fragmentsLost += r.count;
}

void FlowDecoder::fragment(const Packet &p, uint64_t frame) {
    FragmentKey key;
    key.src = p.src;
    key.dst = p.dst;
    key.id = p.fragmentId;
    key.protocol = p.protocol;
    key.v6 = p.v6;
    auto &slot = fragments_[key];
    if (!slot) {
        if (fragments_.size() > limits_.fragmentedDatagrams) {
            // The datagram that began longest ago will not be completed now.
            auto oldest = fragments_.begin();
            for (auto it = fragments_.begin(); it != fragments_.end(); ++it)
                if (it->second &&
                    (!oldest->second || it->second->started < oldest->second->started))
                    oldest = it;
            if (oldest->second) dropFragments(*oldest->second);
            fragments_.erase(oldest);
        }
        auto &fresh = fragments_[key];
        fresh = std::make_unique<Reassembly>();
        fresh->firstFrame = frame;
        fresh->started = ++fragmentClock_;
    }
    Reassembly &r = *fragments_[key];
    ++r.count;
    const uint64_t end = uint64_t{p.fragmentOffset} + p.payload.size() + p.missing;
    // A fragment cut short, one past the largest datagram, or more bytes
    // than two whole datagrams: it will not be whole, and holds nothing.
    if (p.missing != 0 || end > 65535 || r.bytes + p.payload.size() > 2 * 65535) r.cut = true;
    if (r.cut) {
        r.pieces.clear();
        r.bytes = 0;
        return;
    }
    if (!p.moreFragments) {
        r.lastSeen = true;
        r.total = static_cast<uint32_t>(end);
    }
    auto &piece = r.pieces[p.fragmentOffset];
    if (p.payload.size() > piece.size()) {
        r.bytes += p.payload.size() - piece.size();
        piece.assign(p.payload.begin(), p.payload.end());
    }
    if (!r.lastSeen) return;
    // Whole when the pieces cover 0 to total without a hole; where they
    // overlap, the piece at the lower offset stands.
    std::vector<uint8_t> datagram;
    datagram.reserve(r.total);
    for (const auto &[offset, bytes] : r.pieces) {
        if (offset > datagram.size()) return;
        const size_t skip = datagram.size() - offset;
        if (skip < bytes.size())
            datagram.insert(datagram.end(), bytes.begin() + static_cast<ptrdiff_t>(skip),
                            bytes.end());
    }
    if (datagram.size() < r.total) return;
    datagram.resize(r.total);
    fragments_.erase(key);
    ++stats_.reassembled;
    Packet whole = p;
    decodeReassembled(key.protocol, datagram, whole);
    // The datagram's bytes are at the frame that completed it, as a packet
    // analyser shows a reassembled datagram.
    if (whole.kind == Packet::Kind::Tcp) tcp(whole, frame);
    if (whole.kind == Packet::Kind::Udp) udp(whole, frame);
    if (whole.kind == Packet::Kind::Malformed && stats_.malformed++ == 0)
        stats_.firstMalformedFrame = frame;
}

FlowDecoder::FlowKey FlowDecoder::keyOf(const Packet &p, bool &srcLow) {
    FlowKey key;
    key.v6 = p.v6;
    const int order = std::memcmp(p.src.data(), p.dst.data(), 16);
    srcLow = order < 0 || (order == 0 && p.srcPort <= p.dstPort);
    key.lowAddr = srcLow ? p.src : p.dst;
    key.highAddr = srcLow ? p.dst : p.src;
    key.lowPort = srcLow ? p.srcPort : p.dstPort;
    key.highPort = srcLow ? p.dstPort : p.srcPort;
    return key;
}

void FlowDecoder::udp(const Packet &p, uint64_t frame) {
    ++stats_.udpDatagrams;
    if (p.payload.empty()) return;
    bool srcLow = false;
    uint64_t &conversation = datagramConversations_[keyOf(p, srcLow)];
    if (conversation == 0) conversation = nextConversation_++;
    const uint64_t id = nextStream_++;
    events_.open(id, StreamInfo{"udp " + endpointText(p.v6, p.src, p.srcPort) + " > " +
                                    endpointText(p.v6, p.dst, p.dstPort),
                                conversation, srcLow ? 0U : 1U, true});
    events_.data(id, 0, p.payload, frame);
    events_.close(id);
}

void FlowDecoder::tcp(const Packet &p, uint64_t frame) {
    ++stats_.tcpSegments;
    bool srcLow = false;
    const FlowKey key = keyOf(p, srcLow);
    auto &slot = connections_[key];
    if (!slot) {
        slot = std::make_unique<Connection>();
        const std::string low = endpointText(p.v6, key.lowAddr, key.lowPort);
        const std::string high = endpointText(p.v6, key.highAddr, key.highPort);
        const uint64_t conversation = nextConversation_++;
        slot->dir[0].info = StreamInfo{"tcp " + low + " > " + high, conversation, 0, false};
        slot->dir[1].info = StreamInfo{"tcp " + high + " > " + low, conversation, 1, false};
        order_.push_back(slot.get());
    }
    segment(*slot, srcLow ? 0 : 1, p, frame);
}

void FlowDecoder::segment(Connection &c, int dir, const Packet &p, uint64_t frame) {
    Direction &d = c.dir[static_cast<size_t>(dir)];
    Direction &peer = c.dir[static_cast<size_t>(1 - dir)];
    if ((p.flags & kTcpRst) != 0) {
        // What came before the reset stands; nothing after it belongs here.
        closeConnection(c);
        return;
    }
    uint32_t dataSeq = p.seq;
    if ((p.flags & kTcpSyn) != 0) {
        dataSeq = p.seq + 1;
        const bool sameSyn =
            d.synSeen ? p.seq == d.isn : d.started && d.nextPos == 0 && dataSeq == d.nextSeq;
        if (d.started && !sameSyn) {
            // A new connection on the same ports: the old one is over.
            closeConnection(c);
            const uint64_t conversation = nextConversation_++;
            d.reset(conversation);
            peer.reset(conversation);
        }
        if (!d.started) {
            d.started = true;
            d.nextSeq = dataSeq;
        }
        d.synSeen = true;
        d.isn = p.seq;
    }
    if ((p.flags & kTcpAck) != 0) acknowledged(peer, p.ack);
    if (d.closed) return;
    const bool fin = (p.flags & kTcpFin) != 0;
    if (p.payload.empty() && p.missing == 0 && !fin) return;
    if (!d.started) {
        d.started = true;
        d.nextSeq = dataSeq;
    }
    const int64_t pos = d.positionOf(dataSeq);
    const int64_t end = pos + static_cast<int64_t>(p.payload.size()) + p.missing;
    if (end < 0) {
        stats_.duplicateBytes += p.payload.size();
        return;
    }
    if (pos < 0) {
        // Before the stream's first byte: only the part from 0 on is news.
        const auto skip = static_cast<size_t>(-pos);
        const size_t take = skip < p.payload.size() ? p.payload.size() - skip : 0;
        stats_.duplicateBytes += p.payload.size() - take;
        const uint32_t missing = skip > p.payload.size()
                                     ? p.missing - static_cast<uint32_t>(skip - p.payload.size())
                                     : p.missing;
        deliver(d, 0, p.payload.subspan(p.payload.size() - take), missing, frame);
    } else {
        deliver(d, static_cast<uint64_t>(pos), p.payload, p.missing, frame);
    }
    if (fin && !d.finSeen) {
        d.finSeen = true;
        d.finPos = static_cast<uint64_t>(end);
    }
    drain(d);
}

void FlowDecoder::deliver(Direction &d, uint64_t position, std::span<const uint8_t> bytes,
                          uint32_t missing, uint64_t frame) {
    const uint64_t end = position + bytes.size() + missing;
    if (end <= d.nextPos) {
        stats_.duplicateBytes += bytes.size();
        return;
    }
    if (position > d.nextPos) {
        // A hole before it: hold the segment until the hole fills, the peer
        // acknowledges past it, or too much is held.
        auto [it, fresh] = d.pending.try_emplace(position);
        Pending &held = it->second;
        const uint64_t heldEnd = position + held.bytes.size() + held.missing;
        if (!fresh && heldEnd >= end) {
            stats_.duplicateBytes += bytes.size();
            return;
        }
        d.pendingBytes -= held.bytes.size();
        stats_.duplicateBytes += held.bytes.size();
        held.bytes.assign(bytes.begin(), bytes.end());
        held.missing = missing;
        held.frame = frame;
        d.pendingBytes += bytes.size();
        if (d.pendingBytes > limits_.pendingBytes) skipTo(d, d.pending.begin()->first);
        return;
    }
    const uint64_t skip = d.nextPos - position;
    if (skip < bytes.size()) {
        const auto fresh = bytes.subspan(static_cast<size_t>(skip));
        if (d.stream == 0) {
            d.stream = nextStream_++;
            events_.open(d.stream, d.info);
        }
        events_.data(d.stream, d.nextPos, fresh, frame);
        d.nextPos += fresh.size();
        d.nextSeq += static_cast<uint32_t>(fresh.size());
        stats_.duplicateBytes += skip;
    } else {
        stats_.duplicateBytes += bytes.size();
    }
    // Bytes the frame was cut before: a gap that no later frame fills.
    if (missing != 0 && end > d.nextPos) {
        if (stats_.firstGapFrame == 0) stats_.firstGapFrame = frame;
        ++stats_.gaps;
        stats_.gapBytes += end - d.nextPos;
        d.nextSeq += static_cast<uint32_t>(end - d.nextPos);
        d.nextPos = end;
    }
}

void FlowDecoder::skipTo(Direction &d, uint64_t position) {
    if (position <= d.nextPos) return;
    if (stats_.firstGapFrame == 0)
        stats_.firstGapFrame = d.pending.empty() ? 0 : d.pending.begin()->second.frame;
    ++stats_.gaps;
    stats_.gapBytes += position - d.nextPos;
    d.nextSeq += static_cast<uint32_t>(position - d.nextPos);
    d.nextPos = position;
}

void FlowDecoder::drain(Direction &d) {
    for (;;) {
        while (!d.pending.empty() && d.pending.begin()->first <= d.nextPos) {
            auto node = d.pending.extract(d.pending.begin());
            d.pendingBytes -= node.mapped().bytes.size();
            deliver(d, node.key(), node.mapped().bytes, node.mapped().missing, node.mapped().frame);
        }
        // The peer has all bytes before ackedPos, so a hole below it is one
        // in the capture, never to be filled by a retransmission.
        if (d.pending.empty() || !d.acked || d.ackedPos <= d.nextPos) break;
        skipTo(d, std::min(d.ackedPos, d.pending.begin()->first));
    }
    if (d.finSeen && d.nextPos >= d.finPos) closeDirection(d);
}

void FlowDecoder::acknowledged(Direction &d, uint32_t ack) {
    if (!d.started || d.closed) return;
    const int64_t pos = d.positionOf(ack);
    if (pos <= 0) return;
    if (!d.acked || static_cast<uint64_t>(pos) > d.ackedPos) {
        d.acked = true;
        d.ackedPos = static_cast<uint64_t>(pos);
    }
    if (!d.pending.empty() && d.ackedPos > d.nextPos) drain(d);
}

void FlowDecoder::closeDirection(Direction &d) {
    if (d.closed) return;
    // Held bytes after the FIN are no part of the stream; otherwise (a
    // reset, the end of the capture) they are delivered across their gaps.
    if (d.finSeen) {
        for (const auto &[pos, held] : d.pending)
            if (pos >= d.finPos) stats_.duplicateBytes += held.bytes.size();
        d.pending.erase(d.pending.lower_bound(d.finPos), d.pending.end());
    }
    while (!d.pending.empty()) {
        skipTo(d, d.pending.begin()->first);
        auto node = d.pending.extract(d.pending.begin());
        deliver(d, node.key(), node.mapped().bytes, node.mapped().missing, node.mapped().frame);
    }
    d.pendingBytes = 0;
    d.closed = true;
    if (d.stream != 0) events_.close(d.stream);
    d.stream = 0;
}

void FlowDecoder::closeConnection(Connection &c) {
    for (Direction &d : c.dir)
        if (d.started || d.stream != 0) closeDirection(d);
}

void FlowDecoder::finish() {
    for (auto &[key, r] : fragments_)
        if (r) dropFragments(*r);
    fragments_.clear();
    for (Connection *c : order_) closeConnection(*c);
}

} // namespace ruvedaz::scan
