// SPDX-License-Identifier: MIT
// Throughput of the library's hot paths, side by side with memcpy over the
// same buffers and with the same operations forced onto the scalar loops.
//
// Names are <workload>/<mode>/<parameters>. Modes: "fast" is the library as
// it dispatches on this CPU; "scalar" masks every fast kernel off, so the
// exported functions run the reference loops; "sse2" forces the SSE2 kernels on
// a CPU that has AVX2. After the runs the ratios fast/memcpy and fast/scalar are printed
// per workload, from the medians when --benchmark_repetitions is given.
//
// The vs_memcpy/<row> benchmarks pair the two in one loop: each round times a
// batch of memcpy calls on the row's buffers and then a batch of the row's
// calls, and the row reports the median of the rounds' ratios as x_memcpy, so
// that a change in machine speed during the run cancels out. Those rows call
// the shared library, as an application loads it.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "frame/cpu_features.h"
#include "ruvedaz.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ruvedaz::detail::kCpuAvx2;
using ruvedaz::detail::kCpuSse2;

constexpr size_t KiB = 1024;
constexpr size_t MiB = 1024 * KiB;

Bytes randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto &b : out) b = static_cast<uint8_t>(rng());
    return out;
}

struct Mode {
    const char *name;
    uint32_t mask;
};

std::vector<Mode> transformModes() {
    std::vector<Mode> modes{{"fast", ~0U}, {"scalar", 0}};
    if ((ruvedaz::detail::cpuFeatures() & kCpuAvx2) != 0) modes.push_back({"sse2", kCpuSse2});
    return modes;
}

// Runs the loop with the dispatch limited to mask, and lifts the limit after.
class Forced {
public:
    explicit Forced(uint32_t mask) { ruvedaz::detail::setCpuFeatureMask(mask); }
    ~Forced() { ruvedaz::detail::setCpuFeatureMask(~0U); }
    Forced(const Forced &) = delete;
    Forced &operator=(const Forced &) = delete;
};

std::string sizeName(size_t bytes) {
    if (bytes >= MiB && bytes % MiB == 0) return std::to_string(bytes / MiB) + "MiB";
    if (bytes >= KiB && bytes % KiB == 0) return std::to_string(bytes / KiB) + "KiB";
    return std::to_string(bytes) + "B";
}

// The buffers of one size, shared by memcpy and the transform at that size.
struct Buffers {
    Bytes in;
    Bytes out;
};
std::map<size_t, Buffers> g_buffers;

Buffers &buffersOf(size_t size) {
    Buffers &b = g_buffers[size];
    if (b.in.empty()) {
        b.in = randomBytes(size, static_cast<uint32_t>(size));
        b.out.assign(size + 1, 0);
    }
    return b;
}

void registerMemcpy(size_t size) {
    benchmark::RegisterBenchmark(
        ("memcpy/" + sizeName(size)).c_str(), [size](benchmark::State &state) {
            Buffers &b = buffersOf(size);
            for (auto _ : state) {
                std::memcpy(b.out.data(), b.in.data(), size);
                benchmark::ClobberMemory();
            }
            state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
        });
}

enum class Direction { Encode, Decode, DecodeInPlace };

void registerTransform(Direction dir, const Mode &mode, size_t keyLen, size_t size) {
    static const char *const kNames[] = {"encode", "decode", "decode_inplace"};
    const std::string name = std::string(kNames[static_cast<int>(dir)]) + "/" + mode.name + "/key" +
                             std::to_string(keyLen) + "/" + sizeName(size);
    const uint32_t mask = mode.mask;
    benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State &state) {
        Buffers &b = buffersOf(size);
        const Bytes key = randomBytes(keyLen, 99);
        const auto len = static_cast<int32_t>(size);
        const auto n = static_cast<int32_t>(keyLen);
        Forced forced(mask);
        for (auto _ : state) {
            int32_t outLen = 0;
            int32_t pos = 0;
            switch (dir) {
            case Direction::Encode:
                QX_encodeSendData(b.out.data(), b.in.data(), len, &outLen, key.data(), n);
                break;
            case Direction::Decode:
                QX_decodeRecvData(b.out.data(), b.in.data(), len, &outLen, key.data(), n, &pos);
                break;
            case Direction::DecodeInPlace:
                QX_decodeRecvData(b.out.data(), b.out.data(), len, &outLen, key.data(), n, &pos);
                break;
            }
            benchmark::DoNotOptimize(outLen);
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
    });
}

// Member text as applications send it: double-quoted members and some
// apostrophe-quoted ones, names and values of ordinary letters, digits and
// punctuation, the check member last, up to its colon. Whole members only,
// so about size bytes: padding would end the check value's sum from the end
// early and flatter it.
Bytes memberText(size_t size) {
    static const char *const kMembers[] = {
        "\"user\":\"alice.smith\",",  "\"email\":\"alice.smith@example.org\",",
        "\"city\":\"Lyon\",",         "\"amount\":\"1249.90\",",
        "\"currency\":\"EUR\",",      "\"note\":\"deliver before friday, ring twice\",",
        "'items':'book,lamp,chair',", "\"ref\":\"INV-2026-118734\",",
        "\"status\":\"open\","};
    const char *const check = "\"chk\":";
    std::string text = "{";
    for (size_t i = 0;; ++i) {
        const char *member = kMembers[i % (sizeof kMembers / sizeof kMembers[0])];
        if (text.size() + std::strlen(member) + std::strlen(check) > size) break;
        text += member;
    }
    text += check;
    Bytes out(text.begin(), text.end());
    out.resize(out.size() + RUVEDAZ_CHK_ROOM, 0); // room for completion
    return out;
}

// The slowest text for the check value: every counted byte odd, so that no
// multiplier ever shifts a bit out and the whole text is folded.
Bytes oddText(size_t size) {
    static const char kOdd[] = "acegikmoqsuwy13579{}";
    std::string text;
    for (size_t i = 0; text.size() + 6 < size; ++i)
        text += i % 7 == 6 ? '"' : kOdd[(i * 7) % (sizeof kOdd - 1)];
    text += "\"chk\":";
    Bytes out(text.begin(), text.end());
    out.resize(out.size() + RUVEDAZ_CHK_ROOM, 0);
    return out;
}

// The text's length up to and including the check member's colon.
int32_t memberLen(const Bytes &text) {
    return static_cast<int32_t>(text.size()) - RUVEDAZ_CHK_ROOM;
}

void registerCheck(const Mode &mode, size_t size) {
    const uint32_t mask = mode.mask;
    benchmark::RegisterBenchmark(
        ("check/" + std::string(mode.name) + "/" + sizeName(size)).c_str(),
        [=](benchmark::State &state) {
            Bytes text = memberText(size);
            int32_t len = memberLen(text);
            len =
                QX_encodeBkData(text.data(), len, reinterpret_cast<const uint8_t *>("keykeykeykey"),
                                12, Bytes(text.size() + 32).data()) -
                RUVEDAZ_BK_HEADER_LEN;
            Forced forced(mask);
            for (auto _ : state) benchmark::DoNotOptimize(QX_checkChkValue(text.data(), len, 0));
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * len);
        });
}

void registerBk(bool encode, const Mode &mode, size_t size) {
    const uint32_t mask = mode.mask;
    const std::string name =
        std::string(encode ? "bk_encode/" : "bk_decode/") + mode.name + "/" + sizeName(size);
    benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State &state) {
        Bytes text = memberText(size);
        const int32_t len = memberLen(text);
        const Bytes key = randomBytes(12, 5);
        Bytes blob(text.size() + RUVEDAZ_BK_HEADER_LEN);
        Bytes out(blob.size() + 1);
        const int32_t blobLen = QX_encodeBkData(text.data(), len, key.data(), 12, blob.data());
        Forced forced(mask);
        for (auto _ : state) {
            if (encode) {
                // The text ends with the check member's colon at len, so each
                // call completes it anew.
                benchmark::DoNotOptimize(
                    QX_encodeBkData(text.data(), len, key.data(), 12, blob.data()));
            } else {
                benchmark::DoNotOptimize(QX_decodeBkData(blob.data(), out.data(), blobLen));
            }
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * len);
    });
}

void registerGetKey() {
    benchmark::RegisterBenchmark("getKey/seed", [](benchmark::State &state) {
        uint8_t key[RUVEDAZ_KEY_BUF_LEN];
        uint8_t seed[RUVEDAZ_SEED_LEN] = {0, 8, 126, 97, 0, 11, 20, 22, 25, 10};
        for (auto _ : state) {
            benchmark::DoNotOptimize(QX_getKey(key, nullptr, seed));
            benchmark::ClobberMemory();
            seed[9] = static_cast<uint8_t>(seed[9] + 1);
        }
        state.SetItemsProcessed(state.iterations());
    });
}

// The exported functions of the shared library built beside this program.
// Its code lies where the library's own link put it: linked in statically,
// the kernels moved with every change to this file, and some paired rows
// with them.
struct Shipped {
    decltype(&QX_encodeSendData) encodeSendData;
    decltype(&QX_decodeRecvData) decodeRecvData;
    decltype(&QX_checkChkValue) checkChkValue;
    decltype(&QX_encodeBkData) encodeBkData;
    decltype(&QX_decodeBkData) decodeBkData;
};

template <class Fn> Fn shippedFunction(void *library, const char *name) {
    void *address = dlsym(library, name);
    if (address == nullptr) {
        std::fprintf(stderr, "%s: no %s\n", RUVEDAZ_BENCH_SHARED_LIBRARY, name);
        std::exit(1);
    }
    return reinterpret_cast<Fn>(address);
}

const Shipped &shipped() {
    static const Shipped functions = [] {
        void *library = dlopen(RUVEDAZ_BENCH_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            std::fprintf(stderr, "%s\n", dlerror());
            std::exit(1);
        }
        return Shipped{shippedFunction<decltype(&QX_encodeSendData)>(library, "QX_encodeSendData"),
                       shippedFunction<decltype(&QX_decodeRecvData)>(library, "QX_decodeRecvData"),
                       shippedFunction<decltype(&QX_checkChkValue)>(library, "QX_checkChkValue"),
                       shippedFunction<decltype(&QX_encodeBkData)>(library, "QX_encodeBkData"),
                       shippedFunction<decltype(&QX_decodeBkData)>(library, "QX_decodeBkData")};
    }();
    return functions;
}

// The two buffers of a paired row, in one allocation: both 64-byte aligned,
// the output 2 KiB further into its page than the input. memcpy and the row
// then meet neither misalignment nor loads that wait for a store to an
// address a multiple of 4 KiB away; with buffers placed by the heap these
// came and went with the order of the registrations, and changed memcpy's
// time by more than the differences the rows are there to show.
class PairedBuffers {
public:
    explicit PairedBuffers(size_t capacity)
        : stride_((capacity + 4095) / 4096 * 4096 + 2048), storage_(4096 + stride_ + capacity) {
        const auto offset = reinterpret_cast<uintptr_t>(storage_.data()) % 4096;
        in_ = storage_.data() + (4096 - offset) % 4096;
    }
    [[nodiscard]] uint8_t *in() const { return in_; }
    [[nodiscard]] uint8_t *out() const { return in_ + stride_; }

private:
    size_t stride_;
    Bytes storage_;
    uint8_t *in_;
};

// The rounds of a paired row: each times copyBatch(), a batch of memcpy
// calls, then callBatch(), the same number of the row's calls; the row
// reports the median of the rounds' ratios and the mean time of one call on
// each side, to tell a slow row from a fast memcpy.
template <class CopyBatch, class CallBatch>
void pairedRounds(benchmark::State &state, size_t batch, size_t batchBytes, CopyBatch copyBatch,
                  CallBatch callBatch) {
    std::vector<double> ratios;
    double copySeconds = 0;
    double callSeconds = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        copyBatch();
        const auto t1 = Clock::now();
        callBatch();
        const auto t2 = Clock::now();
        const double copy = std::chrono::duration<double>(t1 - t0).count();
        const double work = std::chrono::duration<double>(t2 - t1).count();
        ratios.push_back(copy / work);
        copySeconds += copy;
        callSeconds += work;
    }
    std::nth_element(ratios.begin(), ratios.begin() + static_cast<ptrdiff_t>(ratios.size() / 2),
                     ratios.end());
    state.counters["x_memcpy"] = ratios[ratios.size() / 2];
    const double calls = static_cast<double>(ratios.size() * batch);
    state.counters["memcpy_ns"] = 1e9 * copySeconds / calls;
    state.counters["call_ns"] = 1e9 * callSeconds / calls;
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(batchBytes));
}

// About 4 us of memcpy a batch, one call at least.
size_t pairedBatch(size_t bytes) { return std::max<size_t>(1, 64 * KiB / (bytes + 64)); }

// One row of the paired table: memcpy of `bytes` bytes from in to out, and
// the row's calls on the same two buffers (of `capacity` bytes each, `bytes`
// random bytes in the input), which make(buffers) may fill first and
// returns as a callable. Templates, so that the harness adds no indirect
// call of its own to either side.
template <class Make>
void registerPaired(const std::string &row, size_t bytes, size_t capacity, Make make) {
    benchmark::RegisterBenchmark(("vs_memcpy/" + row).c_str(), [=](benchmark::State &state) {
        const PairedBuffers buffers(capacity);
        const Bytes fill = randomBytes(bytes, static_cast<uint32_t>(bytes));
        std::memcpy(buffers.in(), fill.data(), bytes);
        const auto call = make(buffers);
        const size_t batch = pairedBatch(bytes);
        pairedRounds(
            state, batch, batch * bytes,
            [&] {
                for (size_t i = 0; i < batch; ++i) {
                    std::memcpy(buffers.out(), buffers.in(), bytes);
                    benchmark::ClobberMemory();
                }
            },
            [&] {
                for (size_t i = 0; i < batch; ++i) {
                    call();
                    benchmark::ClobberMemory();
                }
            });
    });
}

// The same for calls of `lengths` in turn, memcpy of the same lengths;
// make's callable takes the length.
template <class Make>
void registerPairedMixed(const std::string &row, const std::vector<size_t> &lengths,
                         size_t capacity, Make make) {
    benchmark::RegisterBenchmark(("vs_memcpy/" + row).c_str(), [=](benchmark::State &state) {
        const PairedBuffers buffers(capacity);
        const Bytes fill = randomBytes(capacity, static_cast<uint32_t>(capacity));
        std::memcpy(buffers.in(), fill.data(), capacity);
        const auto call = make(buffers);
        size_t total = 0;
        for (size_t len : lengths) total += len;
        const size_t batch = lengths.size();
        pairedRounds(
            state, batch, total,
            [&] {
                for (size_t len : lengths) {
                    std::memcpy(buffers.out(), buffers.in(), len);
                    benchmark::ClobberMemory();
                }
            },
            [&] {
                for (size_t len : lengths) {
                    call(len);
                    benchmark::ClobberMemory();
                }
            });
    });
}

void registerPairedTransform(bool encode, size_t keyLen, size_t size) {
    const std::string row = std::string(encode ? "encode" : "decode") + "/key" +
                            std::to_string(keyLen) + "/" + sizeName(size);
    const Bytes key = randomBytes(keyLen, 99);
    const auto len = static_cast<int32_t>(size);
    const auto n = static_cast<int32_t>(keyLen);
    if (encode) {
        registerPaired(row, size, size + 1, [=](const PairedBuffers &b) {
            return [o = b.out(), i = b.in(), k = key, len, n, f = shipped().encodeSendData] {
                int32_t outLen = 0;
                f(o, i, len, &outLen, k.data(), n);
                benchmark::DoNotOptimize(outLen);
            };
        });
    } else {
        registerPaired(row, size, size + 1, [=](const PairedBuffers &b) {
            return [o = b.out(), i = b.in(), k = key, len, n, f = shipped().decodeRecvData] {
                int32_t outLen = 0;
                int32_t pos = 0;
                f(o, i, len, &outLen, k.data(), n, &pos);
                benchmark::DoNotOptimize(outLen);
            };
        });
    }
}

// Completed text of about `size` bytes, verified in place; memcpy copies
// the text.
void registerPairedCheck(const std::string &name, Bytes (*makeText)(size_t), size_t size) {
    Bytes text = makeText(size);
    const int32_t len = QX_encodeBkData(text.data(), memberLen(text),
                                        reinterpret_cast<const uint8_t *>("keykeykeykey"), 12,
                                        Bytes(text.size() + 32).data()) -
                        RUVEDAZ_BK_HEADER_LEN;
    registerPaired(name + "/" + sizeName(size), static_cast<size_t>(len), text.size(),
                   [=](const PairedBuffers &b) {
                       std::memcpy(b.in(), text.data(), text.size());
                       return [t = b.in(), len, f = shipped().checkChkValue] {
                           benchmark::DoNotOptimize(f(t, len, 0));
                       };
                   });
}

// Encoding completes the text in `in` into the blob in `out`; decoding opens
// the blob, copied to `in`, into `out`. memcpy copies the member text's
// length.
void registerPairedBk(bool encode, size_t size) {
    const Bytes text = memberText(size);
    const int32_t len = memberLen(text);
    const Bytes key = randomBytes(12, 5);
    const std::string row = std::string(encode ? "bk_encode/" : "bk_decode/") + sizeName(size);
    const size_t capacity = text.size() + RUVEDAZ_BK_HEADER_LEN + 1;
    const auto prepare = [=](const PairedBuffers &b) {
        std::memcpy(b.in(), text.data(), text.size());
        return QX_encodeBkData(b.in(), len, key.data(), 12, b.out());
    };
    if (encode) {
        registerPaired(row, static_cast<size_t>(len), capacity, [=](const PairedBuffers &b) {
            prepare(b);
            return [t = b.in(), blob = b.out(), k = key, len, f = shipped().encodeBkData] {
                benchmark::DoNotOptimize(f(t, len, k.data(), 12, blob));
            };
        });
    } else {
        registerPaired(row, static_cast<size_t>(len), capacity, [=](const PairedBuffers &b) {
            const int32_t blobLen = prepare(b);
            std::memcpy(b.in(), b.out(), static_cast<size_t>(blobLen));
            return [blob = b.in(), o = b.out(), blobLen, f = shipped().decodeBkData] {
                benchmark::DoNotOptimize(f(blob, o, blobLen));
            };
        });
    }
}

// Short messages of every length from 16 to 511 bytes in a random order, as
// a peer's traffic may be: code that takes one length well can lose on the
// branches and jumps that a mix of lengths does not predict.
void registerPairedMixedTransform(bool encode) {
    const std::string row = std::string(encode ? "encode" : "decode") + "/key12/16-511B";
    const Bytes key = randomBytes(12, 99);
    std::mt19937 rng(16);
    std::vector<size_t> lengths(256);
    for (auto &len : lengths) len = 16 + rng() % (512 - 16);
    if (encode) {
        registerPairedMixed(row, lengths, 512, [=](const PairedBuffers &b) {
            return [o = b.out(), i = b.in(), k = key, f = shipped().encodeSendData](size_t len) {
                int32_t outLen = 0;
                f(o, i, static_cast<int32_t>(len), &outLen, k.data(), 12);
                benchmark::DoNotOptimize(outLen);
            };
        });
    } else {
        registerPairedMixed(row, lengths, 512, [=](const PairedBuffers &b) {
            return [o = b.out(), i = b.in(), k = key, f = shipped().decodeRecvData](size_t len) {
                int32_t outLen = 0;
                int32_t pos = 0;
                f(o, i, static_cast<int32_t>(len), &outLen, k.data(), 12, &pos);
                benchmark::DoNotOptimize(outLen);
            };
        });
    }
}

// The rows of the performance table, in its order.
void registerPairedTable() {
    for (size_t size : {size_t{16}, size_t{256}, 4 * KiB})
        for (bool encode : {true, false}) registerPairedTransform(encode, 12, size);
    for (bool encode : {true, false}) registerPairedMixedTransform(encode);
    for (bool encode : {true, false}) registerPairedTransform(encode, 100000, MiB);
    for (size_t keyLen : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{12}, size_t{16},
                          size_t{17}, size_t{100}, size_t{512}, size_t{513}, size_t{1000}})
        for (bool encode : {true, false}) registerPairedTransform(encode, keyLen, MiB);
    for (size_t keyLen : {size_t{1}, size_t{12}, size_t{1000}})
        for (bool encode : {true, false}) registerPairedTransform(encode, keyLen, 64 * MiB);
    for (size_t size : {size_t{256}, 4 * KiB, MiB}) registerPairedCheck("check", memberText, size);
    for (size_t size : {size_t{256}, 4 * KiB, MiB}) registerPairedCheck("check_odd", oddText, size);
    for (bool encode : {true, false}) registerPairedBk(encode, 256);
}

void registerAll() {
    const std::vector<Mode> modes = transformModes();
    for (size_t size : {size_t{16}, size_t{256}, 4 * KiB, MiB, 64 * MiB}) {
        registerMemcpy(size);
        for (const Mode &mode : modes)
            for (Direction dir : {Direction::Encode, Direction::Decode, Direction::DecodeInPlace})
                registerTransform(dir, mode, 12, size);
    }
    for (size_t keyLen :
         {size_t{1}, size_t{2}, size_t{5}, size_t{16}, size_t{1000}, size_t{100000}})
        for (const Mode &mode : modes)
            for (Direction dir : {Direction::Encode, Direction::Decode, Direction::DecodeInPlace})
                registerTransform(dir, mode, keyLen, MiB);

    std::vector<Mode> chkModes{{"fast", ~0U}, {"scalar", 0}};
    for (size_t size : {size_t{256}, 4 * KiB, MiB})
        for (const Mode &mode : chkModes) registerCheck(mode, size);
    for (size_t size : {size_t{256}, 4 * KiB, 64 * KiB})
        for (const Mode &mode : {Mode{"fast", ~0U}, Mode{"scalar", 0}})
            for (bool encode : {true, false}) registerBk(encode, mode, size);
    registerGetKey();
    registerPairedTable();
}

// Keeps the bytes/second of every run: the median aggregate when there are
// repetitions, else the single run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            keepPaired(run);
            const auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end()) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            if (run.run_type == Run::RT_Iteration && medians_.contains(run.run_name.str()))
                continue;
            rates_[run.run_name.str()] = it->second.value;
            if (median) medians_[run.run_name.str()] = true;
        }
    }

    void printRatios() const {
        std::printf("\n%-36s %12s %10s %10s\n", "workload (fast)", "GB/s", "x memcpy", "x scalar");
        for (const auto &[name, rate] : rates_) {
            const size_t first = name.find('/');
            const size_t second = name.find('/', first + 1);
            if (first == std::string::npos || second == std::string::npos) continue;
            if (name.compare(first + 1, second - first - 1, "fast") != 0) continue;
            const std::string workload = name.substr(0, first);
            const std::string params = name.substr(second + 1);
            const std::string size = params.substr(params.rfind('/') + 1);
            std::string label = workload;
            label += '/';
            label += params;
            std::printf("%-36s %12.2f", label.c_str(), rate / 1e9);
            std::string copyName = "memcpy/";
            copyName += size;
            const auto copy = rates_.find(copyName);
            if (workload.rfind("encode", 0) == 0 || workload.rfind("decode", 0) == 0)
                std::printf(" %10.2f", copy != rates_.end() ? rate / copy->second : 0.0);
            else
                std::printf(" %10s", "-");
            std::string scalarName = workload;
            scalarName += "/scalar/";
            scalarName += params;
            const auto scalar = rates_.find(scalarName);
            if (scalar != rates_.end()) std::printf(" %10.2f", rate / scalar->second);
            std::printf("\n");
        }
        const uint32_t f = ruvedaz::detail::cpuFeatures();
        std::printf("\nkernels on this CPU: transform %s, check value %s\n",
                    (f & kCpuAvx2) != 0   ? "avx2"
                    : (f & kCpuSse2) != 0 ? "sse2"
                                          : "scalar",
                    (f & kCpuAvx2) != 0 ? "avx2" : "scalar");
    }

    void printPaired() const {
        if (pairedOrder_.empty()) return;
        std::printf("\n%-36s %10s %10s %10s\n", "row (paired rounds)", "x memcpy", "call ns",
                    "memcpy ns");
        for (const auto &[name, row] : pairedOrder_)
            std::printf("%-36s %10.3f %10.1f %10.1f\n", name.c_str(), row.ratio, row.callNs,
                        row.copyNs);
    }

private:
    struct PairedRow {
        double ratio;
        double callNs;
        double copyNs;
    };

    // The paired rows: the median over repetitions when there are any, kept
    // in the order the rows ran.
    void keepPaired(const Run &run) {
        const auto it = run.counters.find("x_memcpy");
        if (it == run.counters.end()) return;
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        if (run.run_type == Run::RT_Aggregate && !median) return;
        std::string name = run.run_name.str();
        name = name.substr(name.find('/') + 1);
        if (run.run_type == Run::RT_Iteration && pairedMedian_.contains(name)) return;
        const auto counter = [&](const char *key) {
            const auto c = run.counters.find(key);
            return c == run.counters.end() ? 0.0 : c->second.value;
        };
        const PairedRow row{it->second.value, counter("call_ns"), counter("memcpy_ns")};
        if (median) pairedMedian_[name] = true;
        for (auto &[n, r] : pairedOrder_) {
            if (n == name) {
                r = row;
                return;
            }
        }
        pairedOrder_.emplace_back(name, row);
    }

    std::map<std::string, bool> pairedMedian_;
    std::vector<std::pair<std::string, PairedRow>> pairedOrder_;
    std::map<std::string, double> rates_;
    std::map<std::string, bool> medians_;
};

} // namespace

int main(int argc, char **argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    reporter.printPaired();
    benchmark::Shutdown();
    return 0;
}
