// SPDX-License-Identifier: MIT
#include "capture/capture.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "ruvedaz.h"
#include "capture/flows.h"
#include "scan/config.h"
#include "scan/scanner.h"
#include "scan/seed.h"

#if RUVEDAZ_SCAN_THREADS
#include <mutex>
#include <thread>

#include "scan/pool.h"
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

// A call the reader made on a stream's own scanner, numbered in the order
// the reader made its calls on every scanner.
struct Call {
    enum class Kind : uint8_t { feed, gap, finish };
    Kind kind;
    uint64_t seq;
    size_t at; // feed: the bytes at [at, at + len) of the queue
    size_t len;
    uint64_t position;
    uint64_t frame;
};

// The calls on a scanner still to be run, with the bytes they feed.
struct Queue {
    std::vector<uint8_t> bytes;
    std::vector<Call> calls;
    [[nodiscard]] bool empty() const { return calls.empty(); }
};

// A finding with its offsets in its stream, the reader's call that gave it
// and the side it was found on.
struct Found {
    uint64_t seq;
    Side side;
    Finding finding;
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

    // A TCP stream's own scanner: the stream it scans (kept here, since the
    // scanner may outlive the stream's entry), the calls the reader queued
    // and those the pool is running, and what they found; run by whichever
    // thread holds `lock`. The scanner short streams and datagrams share,
    // and a datagram flow's own, are run by the reader alone.
    bool own = false;
    StreamInfo stream;
    Queue incoming;
    Queue running;
    std::vector<Found> found;
    uint64_t seq = 0; // the call being run
    bool finished = false;
#if RUVEDAZ_SCAN_THREADS
    std::mutex lock;
    [[nodiscard]] std::unique_lock<std::mutex> hold() { return std::unique_lock<std::mutex>(lock); }
#else
    static int hold() { return 0; }
#endif

    void feed(const StreamInfo *origin, uint64_t position, std::span<const uint8_t> bytes,
              uint64_t frame) {
        marks.push_back({fed, position, frame, origin});
        scanner->feed(bytes);
        fed += bytes.size();
        prune();
    }
    void run(const Call &c, std::span<const uint8_t> bytes) {
        seq = c.seq;
        switch (c.kind) {
        case Call::Kind::feed: feed(&stream, c.position, bytes, c.frame); break;
        case Call::Kind::gap: scanner->gap(); break;
        case Call::Kind::finish:
            scanner->finish();
            finished = true;
            break;
        }
    }
    void run(Queue &q) {
        for (const Call &c : q.calls)
            run(c, std::span<const uint8_t>(q.bytes).subspan(c.at, c.len));
        q.calls.clear();
        q.bytes.clear();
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
    bool fed = false; // bytes have gone to its own scanner
    std::unique_ptr<Scan> own;
};

struct DatagramFlow {
    StreamInfo info;
    std::unique_ptr<Scan> own; // once a seed was found in it
    uint64_t lastUsed = 0;
};

constexpr size_t kDefer = size_t{256} << 10;

// A capture holds many streams with a scanner each, so each takes a modest
// chunk, whatever the jobs: what it holds is then a small bound
// (streamMemory), counted in the capture's memory budget. The jobs scan
// different streams at once instead (see ScanningEvents::drive).
constexpr size_t kStreamChunk = size_t{256} << 10;

// The bytes queued for one stream's own scanner at most, in each of its two
// queues: what the reader has queued, and what the pool is scanning. A
// call that would take it past this is run by the reader at once.
constexpr size_t kQueue = size_t{256} << 10;
// A batch of the reader's ends once this much per job is queued, a stream
// holds half its queue, or the reader has run this many calls on the
// scanners it runs itself (what they found waits for the batch's end).
constexpr size_t kBatchPerJob = size_t{512} << 10;
// Scanners of closed streams that wait for the pool at most.
constexpr size_t kClosing = 4;
constexpr size_t kBatchCalls = 4096;

class ScanningEvents final : public StreamEvents {
public:
    // First pass (seen null): everything. Second pass: only messages under
    // the keys of seeds seen in the opposite direction. With more than one
    // job, the streams' own scanners run on the pool.
    ScanningEvents(const ScanOptions &options, const FindingSink &sink, const CaptureLimits &limits,
                   const std::map<Side, SeedKeys> *seen, unsigned jobs)
        : options_(options), sink_(sink), limits_(limits), seen_(seen), jobs_(jobs),
          pipelined_(RUVEDAZ_SCAN_THREADS && jobs > 1) {}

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
            makeOwn(*t);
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
            closeTcp(*it->second);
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
        for (auto &[id, t] : tcp_) closeTcp(*t);
        tcp_.clear();
        for (DatagramFlow *f : ownedDatagramFlows_) {
            now(*f->own);
            f->own->scanner->finish();
        }
        ownedDatagramFlows_.clear();
        live_.clear();
        datagramFlows_.clear();
        retireShared();
    }

    // Reads the capture: readBatch reads records until batchFull() or the
    // end, and returns false at the end, after finish(). With one job each
    // scanner call runs as the reader makes it. With more, the reader queues
    // the calls on streams' own scanners, and each round of the pool scans
    // the streams the last batch queued for, one part a stream, while part
    // 0, on the calling thread (the pool's caller takes the first part),
    // reads the next batch. Findings wait until every call made before
    // theirs has run, and go out in the order of the calls: the order one
    // job gives, whatever the jobs, since a stream's scanner sees the same
    // calls either way.
    void drive(const std::function<bool()> &readBatch) {
        if (!pipelined_) {
            while (readBatch()) {
            }
            return;
        }
        bool more = readBatch();
        std::vector<Scan *> scanning;
        for (;;) {
            gather(scanning);
            scanning.clear();
            for (Scan *s : ready_)
                if (!s->incoming.empty()) {
                    std::swap(s->incoming, s->running);
                    scanning.push_back(s);
                }
            ready_.clear();
            // Scanners of closed streams whose calls have all run, once no
            // list of the last round names them.
            std::erase_if(closing_, [](const std::unique_ptr<Scan> &s) { return s->finished; });
            closingScanners_ = closing_.size();
            running_ = queued_;
            queued_ = 0;
            hot_ = false;
            readerCalls_ = 0;
            deliverBefore(UINT64_MAX, scanning);
            if (scanning.empty() && !more) break;
            inParts(static_cast<unsigned>(scanning.size() + 1), [&](unsigned part) {
                if (part == 0) {
                    if (more) more = readBatch();
                    return;
                }
                Scan &scan = *scanning[part - 1];
                [[maybe_unused]] const auto held = scan.hold();
                scan.run(scan.running);
            });
        }
        gather(scanning);
        deliverBefore(UINT64_MAX, {});
    }

    // The most bytes the queues held at once.
    [[nodiscard]] size_t queuedPeak() const { return queuedPeak_; }

    [[nodiscard]] bool batchFull() const {
        return pipelined_ &&
               (hot_ || queued_ >= kBatchPerJob * jobs_ || readerCalls_ >= kBatchCalls);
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

    // fn(0) .. fn(parts - 1) on the pool, the calling thread taking the
    // first; one after another in a build without threads.
    void inParts(unsigned parts, const std::function<void(unsigned)> &fn) const {
#if RUVEDAZ_SCAN_THREADS
        detail::Pool::shared().run(parts, jobs_, [&](unsigned part, unsigned) { fn(part); });
#else
        for (unsigned part = 0; part < parts; ++part) fn(part);
#endif
    }

    // A TCP stream's scanner becomes its own: the calls on it are queued.
    static void makeOwn(TcpStream &t) {
        t.own->own = true;
        t.own->stream = t.info;
    }

    // A call on a scanner the reader runs itself (the shared one, a
    // datagram flow's): its number, and the scanner.
    Scan &now(Scan &s) {
        s.seq = ++seq_;
        ++readerCalls_;
        return s;
    }

    // A call on a stream's own scanner: run at once with one job, or when
    // asked on a scanner no round has seen; queued with more, or run at
    // once by the reader, after what is queued before it, when the queue
    // would grow past kQueue.
    void call(Scan &s, Call::Kind kind, std::span<const uint8_t> bytes = {}, uint64_t position = 0,
              uint64_t frame = 0, bool now = false) {
        const Call c{kind, ++seq_, 0, bytes.size(), position, frame};
        if (!pipelined_ || now) {
            s.run(c, bytes);
            return;
        }
        if (s.incoming.bytes.size() + bytes.size() > kQueue) {
            [[maybe_unused]] const auto held = s.hold();
            s.run(s.running);
            queued_ -= s.incoming.bytes.size();
            s.run(s.incoming);
            s.run(c, bytes);
            ranByReader_.push_back(&s);
            return;
        }
        if (s.incoming.empty()) ready_.push_back(&s);
        s.incoming.calls.push_back(c);
        std::vector<uint8_t> &q = s.incoming.bytes;
        s.incoming.calls.back().at = q.size();
        // Grown as a vector grows, but never past kQueue: what the budget
        // counts for it.
        if (q.size() + bytes.size() > q.capacity())
            q.reserve(std::min(kQueue, std::max(q.size() + bytes.size(), 2 * q.capacity())));
        q.insert(q.end(), bytes.begin(), bytes.end());
        queued_ += bytes.size();
        if (2 * s.incoming.bytes.size() >= kQueue) hot_ = true;
        queuedPeak_ = std::max(queuedPeak_, queued_ + running_);
    }

    void closeTcp(TcpStream &t) {
        if (!t.own) {
            sharedScan(t);
            return;
        }
        call(*t.own, Call::Kind::finish);
        if (!pipelined_) return;
        // Kept until its queued calls have run, or, past kClosing of them,
        // run now by the reader, after what the pool may hold of it, and
        // its scanner let go: so that a burst of closes (the budget's, or
        // idle connections') holds no more than kClosing scanners the budget
        // no longer counts.
        Scan &scan = *t.own;
        closing_.push_back(std::move(t.own));
        hot_ = true;
        if (closingScanners_ < kClosing) {
            ++closingScanners_;
            return;
        }
        {
            [[maybe_unused]] const auto held = scan.hold();
            scan.run(scan.running);
            queued_ -= scan.incoming.bytes.size();
            scan.run(scan.incoming);
            scan.scanner.reset();
            scan.incoming = {};
            scan.running = {};
            scan.marks = {};
        }
        ranByReader_.push_back(&scan);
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
            if (t.fed && position != t.end) call(*t.own, Call::Kind::gap);
            call(*t.own, Call::Kind::feed, bytes, position, frame);
            t.fed = true;
        } else {
            t.pieces.push_back({t.held.size(), position, frame});
            t.held.insert(t.held.end(), bytes.begin(), bytes.end());
            if (t.held.size() > kDefer) {
                t.own = makeScan(options_);
                makeOwn(t);
                // Scanned now, not queued: its queues then grow only with
                // the bytes that come after, as the budget counts them.
                replay(t, [&](const TcpStream::Piece &p, std::span<const uint8_t> piece) {
                    if (t.fed && p.position != t.end) call(*t.own, Call::Kind::gap, {}, 0, 0, true);
                    call(*t.own, Call::Kind::feed, piece, p.position, p.frame, true);
                    t.fed = true;
                    t.end = p.position + piece.size();
                });
                if (pipelined_) ranByReader_.push_back(t.own.get());
                t.held = {};
                t.pieces = {};
            }
        }
        t.end = position + bytes.size();
    }

    // The held pieces of a stream, one by one.
    template <class Fn> static void replay(const TcpStream &t, Fn fn) {
        for (size_t i = 0; i < t.pieces.size(); ++i) {
            const TcpStream::Piece &p = t.pieces[i];
            const size_t to = i + 1 < t.pieces.size() ? t.pieces[i + 1].at : t.held.size();
            fn(p, std::span<const uint8_t>(t.held).subspan(p.at, to - p.at));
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
        now(*shared_).scanner->finish();
        shared_.reset();
    }

    // A short stream into the shared scanner, a gap wherever bytes are
    // missing between its pieces.
    void sharedScan(const TcpStream &t) {
        if (t.pieces.empty()) return;
        Scan &s = now(shared());
        uint64_t end = 0;
        bool first = true;
        replay(t, [&](const TcpStream::Piece &p, std::span<const uint8_t> piece) {
            if (!first && p.position != end) s.scanner->gap();
            s.feed(&t.info, p.position, piece, p.frame);
            end = p.position + piece.size();
            first = false;
        });
        endShared();
    }

    void datagram(DatagramFlow &flow, std::span<const uint8_t> bytes, uint64_t frame) {
        flow.lastUsed = ++clock_;
        if (flow.own) {
            // The gap after it, not before the next, so that its findings
            // come out now.
            now(*flow.own).feed(&flow.info, 0, bytes, frame);
            flow.own->scanner->gap();
            return;
        }
        Scan &s = now(shared());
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
        now(*f->own).scanner->finish();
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

    // A finding from s's scanner, on the thread that runs it: its offsets
    // made its stream's, and what the reader needs of it at once (whether
    // the shared scanner found a seed) noted. It goes out now with one job,
    // else once every call before its own has run.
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
        // The second pass adds only the messages under the other side's
        // keys: it finds this side's own seeds again, and the messages under
        // them, which the first pass has reported.
        if (seen_ != nullptr && !inherited) return;
        if (seen_ == nullptr && !s.own) {
            if (f.keySource == KeySource::time) s.windowKeyFound = true;
            if (f.kind == FindingKind::seed) {
                s.seedFound = true;
                addSeed(lastSeeds_, f);
            }
        }
        Found out{s.seq, {info.conversation, info.direction}, std::move(f)};
        if (!pipelined_)
            deliver(out);
        else if (s.own)
            s.found.push_back(std::move(out));
        else
            readerFound_.push_back(std::move(out));
    }

    static void addSeed(SeedKeys &list, const Finding &f) {
        if (std::none_of(list.begin(), list.end(), [&](const auto &e) { return e.first == f.key; }))
            list.emplace_back(f.key, f.offset);
    }

    void deliver(Found &out) {
        if (seen_ == nullptr && out.finding.kind == FindingKind::seed)
            addSeed(seeds[out.side], out.finding);
        sink_(std::move(out.finding));
    }

    // After a round, on the calling thread: what the scanners found, in the
    // order of their calls.
    void gather(const std::vector<Scan *> &scanned) {
        const auto take = [&](std::vector<Found> &from) {
            for (Found &f : from) waiting_.push_back(std::move(f));
            from.clear();
        };
        for (Scan *s : scanned) take(s->found);
        for (Scan *s : ranByReader_) take(s->found);
        ranByReader_.clear();
        take(readerFound_);
        std::stable_sort(waiting_.begin(), waiting_.end(),
                         [](const Found &a, const Found &b) { return a.seq < b.seq; });
    }

    // Findings of calls before the first one still queued go out.
    void deliverBefore(uint64_t limit, const std::vector<Scan *> &queued) {
        for (const Scan *s : queued)
            if (!s->running.empty()) limit = std::min(limit, s->running.calls.front().seq);
        size_t n = 0;
        for (; n < waiting_.size() && waiting_[n].seq < limit; ++n) deliver(waiting_[n]);
        waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(n));
    }

    const ScanOptions &options_;
    const FindingSink &sink_;
    const CaptureLimits &limits_;
    const std::map<Side, SeedKeys> *seen_;
    const unsigned jobs_;
    const bool pipelined_;
    std::map<uint64_t, std::unique_ptr<TcpStream>> tcp_;
    std::map<std::string, std::unique_ptr<DatagramFlow>> datagramFlows_;
    std::vector<DatagramFlow *> ownedDatagramFlows_; // finished in this order
    std::map<uint64_t, DatagramFlow *> live_;
    std::unique_ptr<Scan> shared_;
    SeedKeys lastSeeds_; // seeds of the datagram just scanned
    uint64_t clock_ = 0;

    // The calls made so far, and the reader's batch: the own scanners with
    // queued calls, the bytes queued, whether a queue is half full, the
    // calls the reader ran itself, and the own scanners it ran at once.
    uint64_t seq_ = 0;
    std::vector<Scan *> ready_;
    size_t queued_ = 0;
    size_t running_ = 0; // queued before this round
    size_t queuedPeak_ = 0;
    bool hot_ = false;
    size_t readerCalls_ = 0;
    std::vector<Scan *> ranByReader_;
    // Findings of the scanners the reader runs, not yet gathered; and all
    // findings gathered that wait for the calls before theirs.
    std::vector<Found> readerFound_;
    std::vector<Found> waiting_;
    // Own scanners of streams closed while their calls were queued, and
    // how many of them still hold their scanner.
    std::vector<std::unique_ptr<Scan>> closing_;
    size_t closingScanners_ = 0;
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
    events.drive([&] {
        for (;;) {
            if (events.batchFull()) return true;
            if (!reader.next(r)) break;
            if (!flows.record(r)) {
                error = frameText(r.frame) + ": link type " + std::to_string(r.linkType) +
                        " is not one this reader knows (Ethernet, Linux cooked capture v1 and "
                        "v2, raw IP, BSD loopback); reading stopped";
                break;
            }
        }
        if (error.empty()) error = reader.error();
        flows.finish();
        events.finish();
        return false;
    });
    if (result != nullptr) {
        result->peakQueued = events.queuedPeak();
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
    const unsigned jobs =
        options.jobs != 0 ? options.jobs : std::max(1U, std::thread::hardware_concurrency());
#else
    const unsigned jobs = 1;
#endif
    // Each scanner scans its stream on one thread, in chunks of the same
    // size whatever the jobs: the jobs take different streams.
    effective.jobs = 1;
    if (effective.chunkSize == 0) effective.chunkSize = kStreamChunk;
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
    // of its own, which holds at most streamMemory, and its two queues.
    FlowLimits flows = limits.flows;
    flows.streamHold = std::max(2 * kDefer, streamMemory(effective) + 2 * kQueue);
    ScanningEvents first(effective, sink, limits, nullptr, jobs);
    pass(*reader, first, flows, &result);
    result.notes.insert(result.notes.end(), windowNotes.begin(), windowNotes.end());
    reader.reset();
    if (first.seeds.empty()) return result;
    // Seeds in one direction: messages under their keys in the other.
    std::string ignored;
    auto again = open(ignored);
    if (!again) return result;
    ScanningEvents second(effective, sink, limits, &first.seeds, jobs);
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
