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
    bool udp = false;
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
    const std::array<uint8_t, 5> ports = {
        static_cast<uint8_t>(k.lowPort), static_cast<uint8_t>(k.lowPort >> 8),
        static_cast<uint8_t>(k.highPort), static_cast<uint8_t>(k.highPort >> 8),
        static_cast<uint8_t>(k.udp)};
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

namespace {

// What the budget counts for the bookkeeping of a node in a map or list
// (the node, its links and the allocator's own header), beside its bytes.
constexpr size_t kNodeCost = 80;
// Connections closed lately whose numbers are kept.
constexpr size_t kClosedKept = 16384;
// The largest receive window TCP can advertise (65535 scaled by 2^14).
constexpr uint64_t kLargestWindow = uint64_t{65535} << 14;

struct Pending {
    std::vector<uint8_t> bytes;
    uint32_t missing = 0;
    uint64_t frame = 0;
};

constexpr size_t kSegmentCost = sizeof(Pending) + kNodeCost;

} // namespace

// The fragments of one datagram so far, by their offset.
struct FlowDecoder::Reassembly {
    FragmentKey key;
    std::map<uint32_t, std::vector<uint8_t>> pieces;
    uint32_t total = 0;  // known once the last fragment is in
    uint32_t prefix = 0; // the pieces cover [0, prefix) without a hole
    bool lastSeen = false;
    bool cut = false; // a fragment was cut short: the datagram cannot be whole
    uint64_t firstFrame = 0;
    uint64_t count = 0;
    size_t bytes = 0; // the pieces' payload
    size_t cost = 0;  // what the budget counts for it
};

// One direction of a TCP connection. Its position counts bytes from the
// first one after the SYN; nextSeq is the sequence number at nextPos, and
// any other sequence number is placed by its 32-bit distance from nextSeq,
// which is what makes the wrap-around of the numbers harmless.
struct FlowDecoder::Direction {
    Connection *owner = nullptr;
    unsigned index = 0;
    uint64_t stream = 0; // 0 until the first byte goes out
    bool started = false;
    bool synSeen = false;
    bool closed = false;
    bool finSeen = false;
    bool acked = false;
    bool windowSeen = false;
    int8_t windowShift = -1; // its SYN's window scale
    uint32_t window = 0;     // the receive window its sender advertised last, scaled
    uint32_t isn = 0;
    uint32_t nextSeq = 0;
    uint64_t nextPos = 0;
    uint64_t finPos = 0;
    uint64_t ackedPos = 0; // all bytes before it reached the peer
    size_t held = 0;       // what its stream's consumer keeps, as the budget counts it
    std::map<uint64_t, Pending> pending;
    size_t pendingBytes = 0; // held segments with their bookkeeping

    [[nodiscard]] int64_t positionOf(uint32_t seq) const {
        return static_cast<int64_t>(nextPos) + static_cast<int32_t>(seq - nextSeq);
    }
};

// A TCP connection, or the datagrams between two UDP endpoints.
struct FlowDecoder::Connection {
    FlowKey key;
    uint64_t conversation = 0;
    uint64_t order = 0;    // when it appeared, for a stable finish
    uint64_t lastTime = 0; // the capture time of its latest frame
    bool reset = false;
    std::array<Direction, 2> dir;
};

const size_t FlowDecoder::kConnectionCost = sizeof(Connection) + 2 * kNodeCost;

// What is kept of a closed connection: where each direction's numbers had
// got to, so that a connection closed early goes on at the right offsets
// and a late copy of its bytes is no new stream.
struct FlowDecoder::Closed {
    struct Side {
        uint64_t nextPos = 0;
        uint32_t nextSeq = 0;
        uint32_t isn = 0;
        bool started = false;
        bool synSeen = false;
        bool closed = false; // by its FIN or a reset: nothing more belongs to it
    };
    uint64_t conversation = 0;
    std::array<Side, 2> side;
    std::list<FlowKey>::iterator order;
};

const size_t FlowDecoder::kClosedCost = sizeof(Closed) + 3 * kNodeCost;

FlowDecoder::FlowDecoder(StreamEvents &events, const FlowLimits &limits)
    : events_(events), limits_(limits) {}

FlowDecoder::~FlowDecoder() = default;

void FlowDecoder::charge(size_t bytes) {
    memory_ += bytes;
    stats_.peakMemory = std::max(stats_.peakMemory, memory_);
}

void FlowDecoder::release(size_t bytes) { memory_ -= bytes; }

bool FlowDecoder::record(const CaptureRecord &record) {
    ++stats_.frames;
    Packet p;
    if (!decodePacket(record.linkType, record.bytes, p)) return false;
    if (record.timeMicroseconds > now_) {
        now_ = record.timeMicroseconds;
        expire(now_);
    }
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
    keepToBudget(record.frame);
    return true;
}

void FlowDecoder::dropFragments(Fragments::iterator r) {
    if (stats_.firstLostFragmentFrame == 0 || r->firstFrame < stats_.firstLostFragmentFrame)
        stats_.firstLostFragmentFrame = r->firstFrame;
    stats_.fragmentsLost += r->count;
    release(r->cost);
    fragments_.erase(r->key);
    fragmentOrder_.erase(r);
}

void FlowDecoder::fragment(const Packet &p, uint64_t frame) {
    FragmentKey key;
    key.src = p.src;
    key.dst = p.dst;
    key.id = p.fragmentId;
    key.protocol = p.protocol;
    key.v6 = p.v6;
    auto found = fragments_.find(key);
    if (found == fragments_.end()) {
        // The datagram that began longest ago will not be completed now.
        if (fragments_.size() >= limits_.fragmentedDatagrams && !fragmentOrder_.empty())
            dropFragments(fragmentOrder_.begin());
        Reassembly &fresh = fragmentOrder_.emplace_back();
        fresh.key = key;
        fresh.firstFrame = frame;
        fresh.cost = sizeof(Reassembly) + 2 * kNodeCost;
        charge(fresh.cost);
        found = fragments_.emplace(key, std::prev(fragmentOrder_.end())).first;
    }
    const Fragments::iterator it = found->second;
    Reassembly &r = *it;
    ++r.count;
    const uint64_t end = uint64_t{p.fragmentOffset} + p.payload.size() + p.missing;
    // A fragment cut short, one past the largest datagram, or more bytes
    // than two whole datagrams: it will not be whole, and holds nothing.
    if (p.missing != 0 || end > 65535 || r.bytes + p.payload.size() > 2 * 65535) r.cut = true;
    if (r.cut) {
        r.pieces.clear();
        r.bytes = 0;
        release(r.cost - (sizeof(Reassembly) + 2 * kNodeCost));
        r.cost = sizeof(Reassembly) + 2 * kNodeCost;
        return;
    }
    if (!p.moreFragments) {
        r.lastSeen = true;
        r.total = static_cast<uint32_t>(end);
    }
    auto [at, fresh] = r.pieces.try_emplace(p.fragmentOffset);
    if (fresh) {
        r.cost += kNodeCost;
        charge(kNodeCost);
    }
    std::vector<uint8_t> &piece = at->second;
    if (p.payload.size() > piece.size()) {
        const size_t more = p.payload.size() - piece.size();
        r.bytes += more;
        r.cost += more;
        charge(more);
        piece.assign(p.payload.begin(), p.payload.end());
    }
    // The covered prefix grows only over pieces it reaches, each once, so
    // that fragments in any order cost what their bytes do.
    if (p.fragmentOffset <= r.prefix) {
        const uint32_t before = r.prefix;
        r.prefix =
            std::max<uint32_t>(r.prefix, p.fragmentOffset + static_cast<uint32_t>(piece.size()));
        for (auto next = r.pieces.upper_bound(before);
             next != r.pieces.end() && next->first <= r.prefix; ++next)
            r.prefix = std::max<uint32_t>(r.prefix,
                                          next->first + static_cast<uint32_t>(next->second.size()));
    }
    if (!r.lastSeen || r.prefix < r.total) return;
    // Whole: where pieces overlap, the one at the lower offset stands.
    std::vector<uint8_t> datagram;
    datagram.reserve(r.total);
    for (const auto &[offset, bytes] : r.pieces) {
        if (datagram.size() >= r.total) break;
        const size_t skip = datagram.size() - offset;
        if (skip < bytes.size())
            datagram.insert(datagram.end(), bytes.begin() + static_cast<ptrdiff_t>(skip),
                            bytes.end());
    }
    datagram.resize(r.total);
    release(r.cost);
    fragments_.erase(found);
    fragmentOrder_.erase(it);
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
    key.udp = p.kind == Packet::Kind::Udp;
    const int order = std::memcmp(p.src.data(), p.dst.data(), 16);
    srcLow = order < 0 || (order == 0 && p.srcPort <= p.dstPort);
    key.lowAddr = srcLow ? p.src : p.dst;
    key.highAddr = srcLow ? p.dst : p.src;
    key.lowPort = srcLow ? p.srcPort : p.dstPort;
    key.highPort = srcLow ? p.dstPort : p.srcPort;
    return key;
}

FlowDecoder::Connection *FlowDecoder::connectionFor(const FlowKey &key, bool create) {
    if (auto it = connections_.find(key); it != connections_.end()) {
        it->second->lastTime = now_;
        live_.splice(live_.end(), live_, it->second);
        return &*it->second;
    }
    if (!create) return nullptr;
    Connection &c = live_.emplace_back();
    c.key = key;
    c.order = nextOrder_++;
    c.lastTime = now_;
    for (unsigned i = 0; i < 2; ++i) {
        c.dir[i].owner = &c;
        c.dir[i].index = i;
    }
    charge(kConnectionCost);
    connections_.emplace(key, std::prev(live_.end()));
    auto was = closed_.find(key);
    if (was == closed_.end()) {
        c.conversation = nextConversation_++;
        return &c;
    }
    // It was closed early, or this is a late copy of its bytes: its
    // numbers go on.
    const Closed &k = *was->second;
    c.conversation = k.conversation;
    for (size_t i = 0; i < 2; ++i) {
        Direction &d = c.dir[i];
        d.nextPos = k.side[i].nextPos;
        d.nextSeq = k.side[i].nextSeq;
        d.isn = k.side[i].isn;
        d.started = k.side[i].started;
        d.synSeen = k.side[i].synSeen;
        d.closed = k.side[i].closed;
    }
    closedOrder_.erase(k.order);
    closed_.erase(was);
    release(kClosedCost);
    return &c;
}

void FlowDecoder::retire(Connections::iterator it) {
    Connection &c = *it;
    for (Direction &d : c.dir) {
        release(d.pendingBytes + d.held);
        d.pendingBytes = 0;
        d.held = 0;
    }
    release(kConnectionCost);
    if (!c.key.udp) {
        auto &slot = closed_[c.key];
        if (!slot) {
            slot = std::make_unique<Closed>();
            closedOrder_.push_back(c.key);
            slot->order = std::prev(closedOrder_.end());
            charge(kClosedCost);
        } else {
            closedOrder_.splice(closedOrder_.end(), closedOrder_, slot->order);
        }
        slot->conversation = c.conversation;
        for (size_t i = 0; i < 2; ++i) {
            const Direction &d = c.dir[i];
            slot->side[i] = {d.nextPos, d.nextSeq, d.isn,
                             d.started, d.synSeen, c.reset || d.finSeen};
        }
        // A bounded number, and an eighth of the budget at most, the oldest
        // going first.
        const size_t kept = std::min(kClosedKept, limits_.memoryBudget / 8 / kClosedCost);
        while (closed_.size() > kept) {
            closed_.erase(closedOrder_.front());
            closedOrder_.pop_front();
            release(kClosedCost);
        }
    }
    connections_.erase(c.key);
    live_.erase(it);
}

void FlowDecoder::expire(uint64_t now) {
    if (limits_.idleMicroseconds == 0) return;
    while (!live_.empty() && now - live_.front().lastTime > limits_.idleMicroseconds) {
        Connection &c = live_.front();
        if (!c.key.udp && (c.dir[0].stream != 0 || c.dir[1].stream != 0 ||
                           !c.dir[0].pending.empty() || !c.dir[1].pending.empty()))
            ++stats_.idleClosed;
        closeConnection(c);
        retire(live_.begin());
    }
}

void FlowDecoder::keepToBudget(uint64_t frame) {
    while (memory_ > limits_.memoryBudget && !live_.empty()) {
        if (stats_.budgetClosed++ == 0) stats_.firstBudgetFrame = frame;
        closeConnection(live_.front());
        retire(live_.begin());
    }
    while (memory_ > limits_.memoryBudget && !fragmentOrder_.empty()) {
        if (stats_.budgetClosed == 0 && stats_.budgetFragments == 0)
            stats_.firstBudgetFrame = frame;
        stats_.budgetFragments += fragmentOrder_.front().count;
        dropFragments(fragmentOrder_.begin());
    }
}

void FlowDecoder::udp(const Packet &p, uint64_t frame) {
    ++stats_.udpDatagrams;
    if (p.payload.empty()) return;
    bool srcLow = false;
    const FlowKey key = keyOf(p, srcLow);
    const Connection *c = connectionFor(key, true);
    const uint64_t id = nextStream_++;
    events_.open(id, StreamInfo{"udp " + endpointText(p.v6, p.src, p.srcPort) + " > " +
                                    endpointText(p.v6, p.dst, p.dstPort),
                                c->conversation, srcLow ? 0U : 1U, true});
    events_.data(id, 0, p.payload, frame);
    events_.close(id);
}

void FlowDecoder::tcp(const Packet &p, uint64_t frame) {
    ++stats_.tcpSegments;
    bool srcLow = false;
    const FlowKey key = keyOf(p, srcLow);
    // A lone acknowledgement or reset of a connection not held has nothing
    // to place: it holds no entry (the last ACK of a closed one). A FIN
    // places where its direction ends, and so starts one.
    const bool starts =
        (p.flags & (kTcpSyn | kTcpFin)) != 0 || !p.payload.empty() || p.missing != 0;
    Connection *c = connectionFor(key, starts);
    if (c == nullptr) return;
    segment(*c, srcLow ? 0 : 1, p, frame);
    const bool over = c->reset || (c->dir[0].closed && c->dir[1].closed);
    if (over) retire(connections_.at(key));
}

void FlowDecoder::openStream(Connection &c, Direction &d) {
    const FlowKey &k = c.key;
    const std::string low = endpointText(k.v6, k.lowAddr, k.lowPort);
    const std::string high = endpointText(k.v6, k.highAddr, k.highPort);
    d.stream = nextStream_++;
    events_.open(d.stream, StreamInfo{d.index == 0 ? "tcp " + low + " > " + high
                                                   : "tcp " + high + " > " + low,
                                      c.conversation, d.index, false});
}

bool FlowDecoder::resetInWindow(const Connection &c, int dir, const Packet &p) {
    const Direction &d = c.dir[static_cast<size_t>(dir)];
    const Direction &peer = c.dir[static_cast<size_t>(1 - dir)];
    if (!d.started) return true; // no number of its own to judge it by
    // From what the peer has, to as far as its window lets this side send.
    const int64_t pos = d.positionOf(p.seq);
    const uint64_t low = d.acked ? std::min(d.ackedPos, d.nextPos) : d.nextPos;
    uint64_t high = d.acked ? std::max(d.ackedPos, d.nextPos) : d.nextPos;
    if (!d.pending.empty()) {
        const auto &last = *d.pending.rbegin();
        high =
            std::max<uint64_t>(high, last.first + last.second.bytes.size() + last.second.missing);
    }
    // Without both SYNs the window's scale is unknown: the largest there is.
    const bool scaleKnown = d.synSeen && peer.synSeen;
    const uint64_t window =
        peer.windowSeen && scaleKnown ? std::max<uint64_t>(peer.window, 1) : kLargestWindow;
    return pos >= static_cast<int64_t>(low) && static_cast<uint64_t>(pos) <= high + window;
}

void FlowDecoder::segment(Connection &c, int dir, const Packet &p, uint64_t frame) {
    Direction &d = c.dir[static_cast<size_t>(dir)];
    Direction &peer = c.dir[static_cast<size_t>(1 - dir)];
    if ((p.flags & kTcpRst) != 0) {
        // A reset whose number lies outside the window is no part of this
        // connection (a stale or forged one): it closes nothing.
        if (!resetInWindow(c, dir, p)) {
            if (stats_.resetsIgnored++ == 0) stats_.firstIgnoredResetFrame = frame;
            return;
        }
        // What came before the reset stands; nothing after it belongs here.
        closeConnection(c);
        c.reset = true;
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
            for (Direction &side : c.dir) {
                release(side.pendingBytes + side.held);
                Direction fresh;
                fresh.owner = side.owner;
                fresh.index = side.index;
                side = std::move(fresh);
            }
            c.conversation = conversation;
        }
        if (!d.started) {
            d.started = true;
            d.nextSeq = dataSeq;
        }
        d.synSeen = true;
        d.isn = p.seq;
        d.windowShift = p.windowShift;
    }
    // The window this side advertises for the other's bytes; scaled once
    // both SYNs agreed on it, never in a SYN itself.
    const bool scaled = (p.flags & kTcpSyn) == 0 && d.windowShift >= 0 && peer.windowShift >= 0;
    d.window = static_cast<uint32_t>(p.window) << (scaled ? d.windowShift : 0);
    d.windowSeen = true;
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
        const size_t before = fresh ? 0 : held.bytes.size() + kSegmentCost;
        stats_.duplicateBytes += held.bytes.size();
        held.bytes.assign(bytes.begin(), bytes.end());
        held.missing = missing;
        held.frame = frame;
        const size_t after = held.bytes.size() + kSegmentCost;
        d.pendingBytes += after - before;
        release(before);
        charge(after);
        if (d.pendingBytes > limits_.pendingBytes) skipTo(d, d.pending.begin()->first);
        return;
    }
    const uint64_t skip = d.nextPos - position;
    if (skip < bytes.size()) {
        const auto fresh = bytes.subspan(static_cast<size_t>(skip));
        if (d.stream == 0) openStream(*d.owner, d);
        events_.data(d.stream, d.nextPos, fresh, frame);
        d.nextPos += fresh.size();
        d.nextSeq += static_cast<uint32_t>(fresh.size());
        stats_.duplicateBytes += skip;
        // Twice the bytes: what keeps them grows as a vector does.
        const size_t kept =
            std::min(2 * fresh.size(), limits_.streamHold - std::min(limits_.streamHold, d.held));
        d.held += kept;
        charge(kept);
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
            const size_t cost = node.mapped().bytes.size() + kSegmentCost;
            d.pendingBytes -= cost;
            release(cost);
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
        for (auto it = d.pending.lower_bound(d.finPos); it != d.pending.end();) {
            stats_.duplicateBytes += it->second.bytes.size();
            const size_t cost = it->second.bytes.size() + kSegmentCost;
            d.pendingBytes -= cost;
            release(cost);
            it = d.pending.erase(it);
        }
    }
    while (!d.pending.empty()) {
        skipTo(d, d.pending.begin()->first);
        auto node = d.pending.extract(d.pending.begin());
        const size_t cost = node.mapped().bytes.size() + kSegmentCost;
        d.pendingBytes -= cost;
        release(cost);
        deliver(d, node.key(), node.mapped().bytes, node.mapped().missing, node.mapped().frame);
    }
    d.closed = true;
    if (d.stream != 0) events_.close(d.stream);
    d.stream = 0;
    release(d.held);
    d.held = 0;
}

void FlowDecoder::closeConnection(Connection &c) {
    for (Direction &d : c.dir)
        if (d.started || d.stream != 0) closeDirection(d);
}

void FlowDecoder::finish() {
    while (!fragmentOrder_.empty()) dropFragments(fragmentOrder_.begin());
    std::vector<Connection *> open;
    open.reserve(live_.size());
    for (Connection &c : live_) open.push_back(&c);
    std::sort(open.begin(), open.end(),
              [](const Connection *a, const Connection *b) { return a->order < b->order; });
    for (Connection *c : open) closeConnection(*c);
    while (!live_.empty()) retire(live_.begin());
}

} // namespace ruvedaz::scan
