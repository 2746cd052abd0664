// SPDX-License-Identifier: MIT
#include "capture/capture.h"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <utility>

#include "ruvedaz.h"
#include "capture/flows.h"
#include "scan/config.h"
#include "scan/scanner.h"
#include "scan/seed.h"

#if RUVEDAZ_SCAN_THREADS
#include <thread>
#endif

namespace ruvedaz::scan {
namespace {

using Key = std::vector<uint8_t>;
using Side = std::pair<uint64_t, unsigned>; // conversation, direction
// Keys of seeds, each with the offset of its first seed.
using SeedKeys = std::vector<std::pair<Key, uint64_t>>;

// Where the bytes fed to a scanner came from: from `fed` on, the stream of
// `origin` at `position`, first carried by `frame`. One per chunk fed.
struct Mark {
    uint64_t fed;
    uint64_t position;
    uint64_t frame;
    const StreamInfo *origin;
};

// One scanner and what maps its offsets back to streams.
struct Scan {
    std::unique_ptr<StreamScanner> scanner;
    std::vector<Mark> marks;
    uint64_t fed = 0;
    bool seedFound = false;
    // A message under a window key: the key serves the rest of its stream,
    // and no other stream may inherit it.
    bool windowKeyFound = false;
    // Keys passed to the scanner as known keys that stand for seeds found
    // elsewhere: messages under them name that seed as their key's source.
    SeedKeys inherited;

    // Where the latest seeds it found lie in their streams, by the offset
    // fed: a message names its seed long after the seed's own mark is gone.
    std::deque<std::pair<uint64_t, uint64_t>> seedPositions;
    static constexpr size_t kSeedPositions = 4096;

    void feed(const StreamInfo *origin, uint64_t position, std::span<const uint8_t> bytes,
              uint64_t frame) {
        marks.push_back({fed, position, frame, origin});
        scanner->feed(bytes);
        fed += bytes.size();
        prune();
    }
    // Marks before the one that holds the scanner's settled offset serve no
    // finding still to come; dropped once they are half of them, so that a
    // long stream holds few.
    void prune() {
        const uint64_t settled = scanner->settled();
        auto keep = std::upper_bound(marks.begin(), marks.end(), settled,
                                     [](uint64_t v, const Mark &m) { return v < m.fed; });
        if (keep != marks.begin()) --keep;
        const auto drop = static_cast<size_t>(keep - marks.begin());
        if (drop > 64 && 2 * drop > marks.size()) marks.erase(marks.begin(), keep);
    }
    [[nodiscard]] const Mark &markOf(uint64_t fedOffset) const {
        auto it = std::upper_bound(marks.begin(), marks.end(), fedOffset,
                                   [](uint64_t v, const Mark &m) { return v < m.fed; });
        return it == marks.begin() ? marks.front() : *(it - 1);
    }
    // A seed's offset in its stream.
    [[nodiscard]] uint64_t seedPosition(uint64_t fedOffset) const {
        auto it = std::lower_bound(seedPositions.begin(), seedPositions.end(),
                                   std::pair{fedOffset, uint64_t{0}});
        if (it != seedPositions.end() && it->first == fedOffset) return it->second;
        const Mark &k = markOf(fedOffset);
        return k.position + (fedOffset - k.fed);
    }
};

// A TCP stream's bytes wait here until it closes or grows past kDefer:
// then the shared scanner takes it whole, or it gets a scanner of its own.
// A scanner's setup (its tables for the known keys) costs far more than a
// short stream's scan, and captures hold many short streams at once.
struct TcpStream {
    StreamInfo info;
    std::vector<uint8_t> held;
    struct Piece {
        size_t at; // in held
        uint64_t position;
        uint64_t frame;
    };
    std::vector<Piece> pieces;
    uint64_t end = 0; // the stream position after the last byte
    std::unique_ptr<Scan> own;
};

struct DatagramFlow {
    StreamInfo info;
    std::unique_ptr<Scan> own; // once a seed was found in it
    uint64_t lastUsed = 0;
};

constexpr size_t kDefer = size_t{256} << 10;

// A capture holds many streams with a scanner each, so each takes a modest
// chunk, the least a job's share of a round may be: what it holds is then a
// small bound (streamMemory), counted in the capture's memory budget. The
// large chunk is for a single stream, a raw file.
constexpr size_t kJobChunk = size_t{256} << 10;

class ScanningEvents final : public StreamEvents {
public:
    // First pass (seen null): everything. Second pass: only messages under
    // the keys of seeds seen in the opposite direction.
    ScanningEvents(const ScanOptions &options, const FindingSink &sink, const CaptureLimits &limits,
                   const std::map<Side, SeedKeys> *seen)
        : options_(options), sink_(sink), limits_(limits), seen_(seen) {}

    void open(uint64_t stream, const StreamInfo &info) override {
        if (info.datagram) {
            auto [it, fresh] = datagramFlows_.try_emplace(info.flow);
            if (fresh) {
                it->second = std::make_unique<DatagramFlow>();
                it->second->info = info;
                if (seen_ != nullptr) {
                    it->second->own = crossScan(it->second->info);
                    if (!it->second->own) return;
                    ownedDatagramFlows_.push_back(it->second.get());
                }
            }
            if (seen_ != nullptr && !it->second->own) return;
            live_[stream] = it->second.get();
            return;
        }
        auto t = std::make_unique<TcpStream>();
        t->info = info;
        if (seen_ != nullptr) {
            t->own = crossScan(t->info);
            if (!t->own) return;
        }
        tcp_[stream] = std::move(t);
    }

    void data(uint64_t stream, uint64_t position, std::span<const uint8_t> bytes,
              uint64_t frame) override {
        if (auto it = tcp_.find(stream); it != tcp_.end()) {
            tcpData(*it->second, position, bytes, frame);
            return;
        }
        if (auto it = live_.find(stream); it != live_.end()) datagram(*it->second, bytes, frame);
    }

    void close(uint64_t stream) override {
        if (auto it = tcp_.find(stream); it != tcp_.end()) {
            TcpStream &t = *it->second;
            if (t.own)
                t.own->scanner->finish();
            else
                sharedScan(t);
            tcp_.erase(it);
            return;
        }
        auto it = live_.find(stream);
        if (it == live_.end()) return;
        // A flow without a scanner of its own has nothing to keep: a capture
        // of many short flows (name lookups) holds none of them.
        DatagramFlow *flow = it->second;
        live_.erase(it);
        if (!flow->own) datagramFlows_.erase(std::string(flow->info.flow));
    }

    // The end of the capture: every scanner finishes.
    void finish() {
        for (auto &[id, t] : tcp_) {
            if (t->own)
                t->own->scanner->finish();
            else
                sharedScan(*t);
        }
        tcp_.clear();
        for (DatagramFlow *f : ownedDatagramFlows_) f->own->scanner->finish();
        ownedDatagramFlows_.clear();
        live_.clear();
        datagramFlows_.clear();
        retireShared();
    }

    // Seeds found, by the side they were found on.
    std::map<Side, SeedKeys> seeds;

private:
    std::unique_ptr<Scan> makeScan(const ScanOptions &options) {
        auto scan = std::make_unique<Scan>();
        Scan *raw = scan.get();
        scan->scanner = std::make_unique<StreamScanner>(
            options, [this, raw](Finding &&f) { found(*raw, std::move(f)); });
        return scan;
    }

    // The second pass: a scanner for the keys of the other side's seeds
    // that this side has not seen, or none.
    std::unique_ptr<Scan> crossScan(const StreamInfo &info) {
        auto other = seen_->find({info.conversation, 1 - info.direction});
        if (other == seen_->end()) return nullptr;
        auto own = seen_->find({info.conversation, info.direction});
        SeedKeys keys;
        for (const auto &entry : other->second) {
            const bool ownToo = own != seen_->end() &&
                                std::any_of(own->second.begin(), own->second.end(),
                                            [&](const auto &o) { return o.first == entry.first; });
            if (!ownToo && !knownToUser(entry.first)) keys.push_back(entry);
        }
        if (keys.empty()) return nullptr;
        ScanOptions options = options_;
        options.keys.clear();
        options.seeds.clear();
        options.unverifiedBlobs = false;
        options.keyWindow.reset(); // the first pass looked there
        for (const auto &entry : keys) options.keys.push_back(entry.first);
        auto scan = makeScan(options);
        scan->inherited = std::move(keys);
        return scan;
    }

    void tcpData(TcpStream &t, uint64_t position, std::span<const uint8_t> bytes, uint64_t frame) {
        if (t.own) {
            if (t.own->fed != 0 && position != t.end) t.own->scanner->gap();
            t.own->feed(&t.info, position, bytes, frame);
        } else {
            t.pieces.push_back({t.held.size(), position, frame});
            t.held.insert(t.held.end(), bytes.begin(), bytes.end());
            if (t.held.size() > kDefer) {
                t.own = makeScan(options_);
                replay(t, *t.own);
                t.held = {};
                t.pieces = {};
            }
        }
        t.end = position + bytes.size();
    }

    // The held pieces of a stream into a scanner, a gap wherever bytes are
    // missing between them.
    static void replay(const TcpStream &t, Scan &scan) {
        uint64_t end = 0;
        for (size_t i = 0; i < t.pieces.size(); ++i) {
            const TcpStream::Piece &p = t.pieces[i];
            const size_t to = i + 1 < t.pieces.size() ? t.pieces[i + 1].at : t.held.size();
            if (i != 0 && p.position != end) scan.scanner->gap();
            scan.feed(&t.info, p.position,
                      std::span<const uint8_t>(t.held).subspan(p.at, to - p.at), p.frame);
            end = p.position + (to - p.at);
        }
    }

    // The scanner short streams and datagrams share, with a gap before each
    // of them. A gap ends every finding, yet a seed's key would go on to
    // serve the streams after it: once a seed is found, the shared scanner
    // is retired and the next stream starts a new one.
    Scan &shared() {
        if (!shared_) shared_ = makeScan(options_);
        return *shared_;
    }
    void endShared() {
        shared_->scanner->gap(); // every finding so far is out
        shared_->marks.clear();
        if (shared_->seedFound || shared_->windowKeyFound) retireShared();
    }
    void retireShared() {
        if (!shared_) return;
        shared_->scanner->finish();
        shared_.reset();
    }

    void sharedScan(const TcpStream &t) {
        if (t.pieces.empty()) return;
        replay(t, shared());
        endShared();
    }

    void datagram(DatagramFlow &flow, std::span<const uint8_t> bytes, uint64_t frame) {
        flow.lastUsed = ++clock_;
        if (flow.own) {
            // The gap after it, not before the next, so that its findings
            // come out now.
            flow.own->feed(&flow.info, 0, bytes, frame);
            flow.own->scanner->gap();
            return;
        }
        Scan &s = shared();
        s.feed(&flow.info, 0, bytes, frame);
        lastSeeds_.clear();
        s.scanner->gap();
        s.marks.clear();
        if (!s.seedFound) {
            if (s.windowKeyFound) retireShared();
            return;
        }
        retireShared();
        if (seen_ != nullptr) return;
        // The flow's later datagrams take the keys of its seeds: a scanner
        // of its own, with them as known keys that stand for the seeds.
        ScanOptions options = options_;
        SeedKeys inherited;
        for (const auto &entry : lastSeeds_) {
            if (knownToUser(entry.first)) continue;
            options.keys.push_back(entry.first);
            inherited.push_back(entry);
        }
        flow.own = makeScan(options);
        flow.own->inherited = std::move(inherited);
        ownedDatagramFlows_.push_back(&flow);
        if (ownedDatagramFlows_.size() > limits_.datagramScanners) retireOldestDatagramFlow();
    }

    void retireOldestDatagramFlow() {
        auto oldest = std::min_element(
            ownedDatagramFlows_.begin(), ownedDatagramFlows_.end(),
            [](const DatagramFlow *a, const DatagramFlow *b) { return a->lastUsed < b->lastUsed; });
        DatagramFlow *f = *oldest;
        ownedDatagramFlows_.erase(oldest);
        f->own->scanner->finish();
        // Not live now: the flow being read is the newest one.
        datagramFlows_.erase(std::string(f->info.flow));
    }

    [[nodiscard]] bool knownToUser(const Key &key) const {
        if (std::find(options_.keys.begin(), options_.keys.end(), key) != options_.keys.end())
            return true;
        return std::any_of(options_.seeds.begin(), options_.seeds.end(), [&](const auto &seed) {
            uint8_t derived[RUVEDAZ_KEY_BUF_LEN];
            const int32_t n = QX_getKey(derived, nullptr, seed.data());
            return std::equal(key.begin(), key.end(), derived, derived + n);
        });
    }

    void found(Scan &s, Finding &&f) {
        const Mark &m = s.markOf(f.offset);
        const StreamInfo &info = *m.origin;
        if (f.keySource == KeySource::seed) f.keySourceOffset = s.seedPosition(f.keySourceOffset);
        const uint64_t fedOffset = f.offset;
        f.frame = m.frame;
        f.offset = m.position + (f.offset - m.fed);
        if (f.kind == FindingKind::seed) {
            if (s.seedPositions.size() == Scan::kSeedPositions) s.seedPositions.pop_front();
            s.seedPositions.emplace_back(fedOffset, f.offset);
        }
        f.flow = info.flow;
        bool inherited = false;
        if (f.keySource == KeySource::user && f.kind == FindingKind::message) {
            auto from = std::find_if(s.inherited.begin(), s.inherited.end(),
                                     [&](const auto &e) { return e.first == f.key; });
            if (from != s.inherited.end()) {
                f.keySource = KeySource::seed;
                f.keySourceOffset = from->second;
                // The second pass takes its keys from the other direction;
                // the first, from earlier datagrams of the same flow.
                f.keyFromOtherDirection = seen_ != nullptr;
                inherited = true;
            }
        }
        if (seen_ != nullptr) {
            // The second pass adds only the messages under the other side's
            // keys: it finds this side's own seeds again, and the messages
            // under them, which the first pass has reported.
            if (inherited) sink_(std::move(f));
            return;
        }
        if (f.keySource == KeySource::time) s.windowKeyFound = true;
        if (f.kind == FindingKind::seed) {
            s.seedFound = true;
            const auto add = [&](SeedKeys &list) {
                if (std::none_of(list.begin(), list.end(),
                                 [&](const auto &e) { return e.first == f.key; }))
                    list.emplace_back(f.key, f.offset);
            };
            add(seeds[{info.conversation, info.direction}]);
            add(lastSeeds_);
        }
        sink_(std::move(f));
    }

    const ScanOptions &options_;
    const FindingSink &sink_;
    const CaptureLimits &limits_;
    const std::map<Side, SeedKeys> *seen_;
    std::map<uint64_t, std::unique_ptr<TcpStream>> tcp_;
    std::map<std::string, std::unique_ptr<DatagramFlow>> datagramFlows_;
    std::vector<DatagramFlow *> ownedDatagramFlows_; // finished in this order
    std::map<uint64_t, DatagramFlow *> live_;
    std::unique_ptr<Scan> shared_;
    SeedKeys lastSeeds_; // seeds of the datagram just scanned
    uint64_t clock_ = 0;
};

std::string frameText(uint64_t frame) { return "frame " + std::to_string(frame); }

// "1 gap", "2 gaps".
std::string count(uint64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::vector<std::string> notesOf(const FlowStats &s, const FlowLimits &limits) {
    std::vector<std::string> notes;
    if (s.fragmentsLost != 0)
        notes.push_back(count(s.fragmentsLost, "IP fragment", "IP fragments") +
                        " skipped: their datagrams were never complete (the first in " +
                        frameText(s.firstLostFragmentFrame) + ")");
    if (s.malformed != 0)
        notes.push_back(count(s.malformed, "frame", "frames") +
                        " with malformed IP, UDP or TCP headers skipped (the first is " +
                        frameText(s.firstMalformedFrame) + ")");
    if (s.gaps != 0)
        notes.push_back(count(s.gaps, "gap", "gaps") + " in TCP streams, " +
                        count(s.gapBytes, "byte", "bytes") + " missing from the capture" +
                        (s.firstGapFrame != 0
                             ? " (the first just before " + frameText(s.firstGapFrame) + ")"
                             : std::string()));
    if (s.cutFrames != 0)
        notes.push_back(count(s.cutFrames, "frame", "frames") +
                        " cut short by the capture's snapshot length");
    if (s.resetsIgnored != 0)
        notes.push_back(count(s.resetsIgnored, "TCP reset", "TCP resets") +
                        " outside their connection's window ignored (the first is " +
                        frameText(s.firstIgnoredResetFrame) + ")");
    if (s.idleClosed != 0)
        notes.push_back(count(s.idleClosed, "TCP connection", "TCP connections") +
                        " closed after " + std::to_string(limits.idleMicroseconds / 1000000) +
                        " s of capture time without a frame; bytes after that were scanned "
                        "as new streams, their offsets going on");
    if (s.budgetClosed != 0 || s.budgetFragments != 0) {
        std::string what;
        if (s.budgetClosed != 0)
            what = count(s.budgetClosed, "connection or flow", "connections or flows") +
                   " closed early";
        if (s.budgetFragments != 0)
            what += (what.empty() ? "" : " and ") +
                    count(s.budgetFragments, "IP fragment", "IP fragments") + " dropped";
        const size_t b = limits.memoryBudget;
        const std::string budget = b % (size_t{1} << 20) == 0 ? std::to_string(b >> 20) + " MiB"
                                                              : std::to_string(b >> 10) + " KiB";
        notes.push_back(what + " to keep within the memory budget of " + budget +
                        " (the first at " + frameText(s.firstBudgetFrame) +
                        "): findings across that point may be missed; bytes after it were "
                        "scanned as new streams");
    }
    return notes;
}

// One pass over the capture; returns the number of frames read. Stops at
// the first frame of an unknown link type, or where the reader stops.
uint64_t pass(RecordReader &reader, ScanningEvents &events, const FlowLimits &limits,
              CaptureResult *result) {
    FlowDecoder flows(events, limits);
    CaptureRecord r;
    std::string error;
    while (reader.next(r)) {
        if (!flows.record(r)) {
            error = frameText(r.frame) + ": link type " + std::to_string(r.linkType) +
                    " is not one this reader knows (Ethernet, Linux cooked capture v1 and v2, "
                    "raw IP, BSD loopback); reading stopped";
            break;
        }
    }
    if (error.empty()) error = reader.error();
    flows.finish();
    events.finish();
    if (result != nullptr) {
        result->frames = flows.stats().frames;
        result->error = error;
        result->notes = notesOf(flows.stats(), limits);
    }
    return flows.stats().frames;
}

// The default key window of a capture: from 24 hours before its earliest
// frame to its latest, which covers a seed made when a long session began
// and peers whose clocks are a little off. A pass over the records alone,
// before the scan.
std::optional<KeyWindow> captureWindow(const RecordReaderFactory &open,
                                       std::vector<std::string> &notes,
                                       CaptureResult::WindowOrigin &origin) {
    std::string ignored;
    auto reader = open(ignored);
    origin = CaptureResult::WindowOrigin::untimed;
    if (!reader) return std::nullopt;
    CaptureRecord r;
    int64_t first = INT64_MAX;
    int64_t last = 0;
    while (reader->next(r)) {
        if (r.timeMicroseconds == 0) continue;
        const auto seconds = static_cast<int64_t>(r.timeMicroseconds / 1000000);
        first = std::min(first, seconds);
        last = std::max(last, seconds);
    }
    if (last == 0) return std::nullopt;
    const KeyWindow w{std::max<int64_t>(0, first - 86400), last};
    if (w.until - w.from + 1 > ScanOptions::kMaxKeyWindow) {
        notes.push_back("the frames span more than the 8 days of keys the scanner tries: no "
                        "keys of the capture's time were tried (a key window names the part "
                        "to try)");
        origin = CaptureResult::WindowOrigin::tooLong;
        return std::nullopt;
    }
    origin = CaptureResult::WindowOrigin::frames;
    return w;
}

} // namespace

CaptureResult scanCaptureRecords(const RecordReaderFactory &open, const ScanOptions &options,
                                 const FindingSink &sink, const CaptureLimits &limits) {
    // Options the scanner rejects are rejected before anything is read.
    {
        StreamScanner probe(options, [](Finding &&) {});
    }
    CaptureResult result;
    ScanOptions effective = options;
#if RUVEDAZ_SCAN_THREADS
    if (effective.jobs == 0) effective.jobs = std::max(1U, std::thread::hardware_concurrency());
#else
    effective.jobs = 1;
#endif
    if (effective.chunkSize == 0) effective.chunkSize = kJobChunk * effective.jobs;
    std::vector<std::string> windowNotes;
    if (effective.keyWindow)
        result.windowOrigin = CaptureResult::WindowOrigin::asked;
    else if (effective.captureKeyWindow)
        effective.keyWindow = captureWindow(open, windowNotes, result.windowOrigin);
    result.keyWindow = effective.keyWindow;
    auto reader = open(result.error);
    if (!reader) return result;
    // The flow decoder counts what the scanning keeps of each open TCP
    // stream as its bytes come: they wait, until the stream gets a scanner
    // of its own, which holds at most streamMemory.
    FlowLimits flows = limits.flows;
    flows.streamHold = std::max(2 * kDefer, streamMemory(effective));
    ScanningEvents first(effective, sink, limits, nullptr);
    pass(*reader, first, flows, &result);
    result.notes.insert(result.notes.end(), windowNotes.begin(), windowNotes.end());
    reader.reset();
    if (first.seeds.empty()) return result;
    // Seeds in one direction: messages under their keys in the other.
    std::string ignored;
    auto again = open(ignored);
    if (!again) return result;
    ScanningEvents second(effective, sink, limits, &first.seeds);
    pass(*again, second, flows, nullptr);
    return result;
}

CaptureResult scanCapture(const std::string &path, const ScanOptions &options,
                          const FindingSink &sink, const CaptureLimits &limits) {
    return scanCaptureRecords([&path](std::string &error) { return openCaptureFile(path, error); },
                              options, sink, limits);
}

std::string describeKeyWindow(const CaptureResult &result) {
    using Origin = CaptureResult::WindowOrigin;
    if (result.frames == 0) return ""; // nothing was read: the error says why
    const auto span = [&result] {
        return formatUtc(civilFromEpoch(result.keyWindow->from).utc) + ".." +
               formatUtc(civilFromEpoch(result.keyWindow->until).utc);
    };
    switch (result.windowOrigin) {
    case Origin::asked: return "keys of the time window tried: " + span();
    case Origin::frames: return "keys of the capture's time tried: " + span();
    case Origin::off: return "no keys of the capture's time tried (none asked)";
    case Origin::untimed: return "no keys of the capture's time tried: no frame carries a time";
    case Origin::tooLong: break;
    }
    return "";
}

} // namespace ruvedaz::scan
