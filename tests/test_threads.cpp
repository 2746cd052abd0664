// SPDX-License-Identifier: MIT
// Every exported function on many threads at once: each thread has its own
// output buffers, key positions and member texts, and shares the keys and the
// read-only inputs. Run under ThreadSanitizer this proves that no call touches
// anything but its arguments; everywhere it proves the results do not depend
// on what runs beside them.
#include <cstring>
#include <functional>
#include <latch>
#include <string>
#include <thread>

#include "chk/chkvalue.h"
#include "ruvedaz.h"
#include "stream/clock.h"
#include "stream/transform.h"
#include "test_support.h"
#include "vectors/known_answers.h"

namespace ruvedaz::test {
namespace {

// The eight threads match the eight entries of callsOn, so within a round each thread begins with
// a different call. The comparison makes 8 * 25 * 8 = 1600 runs in total.
constexpr int kThreads = 8;
constexpr int kRounds = 25;

// What a call hands back, flattened: output bytes, out-parameters and
// whether the result pointer was the output buffer.
struct Call {
    const char *name;
    // All threads invoke the same function object at once, so it may write only to its own locals,
    // and it must return equal bytes on every run.
    std::function<Bytes()> run;
};

// Adds v with its lowest byte first, the same on every platform. The unsigned cast makes negative
// values shift in a defined way: -2265 becomes 27 F7 FF FF.
void append(Bytes &to, int32_t v) {
    for (int i = 0; i < 4; ++i)
        to.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}

// Inputs every thread reads at the same time.
struct Shared {
    // Members are initialised in the order they are declared, so rng has to stand before key5 and
    // plain, which draw from it. The fixed seed gives the same inputs on every run.
    std::mt19937 rng{6};
    Bytes key12 = Bytes(kKeyVectors[0].keyBuf, kKeyVectors[0].keyBuf + RUVEDAZ_KEY_LEN);
    Bytes key5 = randomBytes(rng, 5);
    // 4099 leaves a remainder of 4 with the 5-byte key, so the encoding ends in the middle of a
    // key turn.
    Bytes plain = randomBytes(rng, 4099);
    Bytes cipher;
    // The d is written as \x64 because a plain d after \xBC would be read as a further hex digit
    // of that escape. The text stops at the colon of its check member, where the value is still to
    // be added.
    Bytes text = toBytes("{\"user\":\"r\xC3\xBC\x64iger\",'n':'7',\"chk\":");
    Bytes blob;

    // Prepares cipher and blob while only one thread exists. The test then holds the object as
    // const, so the threads can read it without a lock.
    Shared() {
        cipher.resize(plain.size());
        int32_t len = 0;
        QX_encodeSendData(cipher.data(), plain.data(), static_cast<int32_t>(plain.size()), &len,
                          key12.data(), RUVEDAZ_KEY_LEN);
        // The call gets a copy with RUVEDAZ_CHK_ROOM spare bytes, so that text itself stays
        // uncompleted for the calls that encode it later.
        Bytes buf(text);
        buf.resize(text.size() + RUVEDAZ_CHK_ROOM);
        blob.resize(RUVEDAZ_BK_HEADER_LEN + buf.size());
        const int32_t blobLen = QX_encodeBkData(buf.data(), static_cast<int32_t>(text.size()),
                                                key12.data(), RUVEDAZ_KEY_LEN, blob.data());
        // Cut to the returned length, because the decoding call passes blob.size() as the length
        // of the blob.
        blob.resize(static_cast<size_t>(blobLen));
    }
};

// The lambdas hold s by reference, so s must outlive the returned list. Buffers, positions and
// lengths are locals of each run, which is what lets one list serve all threads.
std::vector<Call> callsOn(const Shared &s) {
    std::vector<Call> calls;
    calls.push_back({"encode", [&s] {
                         Bytes out(s.plain.size());
                         int32_t outLen = 0;
                         const uint8_t *r = QX_encodeSendData(out.data(), s.plain.data(),
                                                              static_cast<int32_t>(s.plain.size()),
                                                              &outLen, s.key5.data(), 5);
                         append(out, outLen);
                         // Buffer addresses differ from run to run, so the result records only
                         // whether the returned pointer was the output buffer.
                         out.push_back(r == out.data() ? 1 : 0);
                         return out;
                     }});
    calls.push_back({"decode in pieces", [&s] {
                         Bytes out(s.cipher.size() + 1);
                         int32_t pos = 0;
                         // Length and position after each piece are collected here and added at
                         // the end, so a wrong intermediate position shows even if the bytes
                         // agree.
                         Bytes meta;
                         size_t at = 0;
                         // Piece sizes grow as 1, 4, 13, 40, 121, 364, 1093, and the remaining
                         // 2463 bytes form the last piece. Short and long calls thus mix on one
                         // carried position.
                         for (size_t piece = 1; at < s.cipher.size(); piece = piece * 3 + 1) {
                             const auto len =
                                 static_cast<int32_t>(std::min(piece, s.cipher.size() - at));
                             int32_t outLen = 0;
                             QX_decodeRecvData(out.data() + at, s.cipher.data() + at, len, &outLen,
                                               s.key12.data(), RUVEDAZ_KEY_LEN, &pos);
                             append(meta, outLen);
                             append(meta, pos);
                             at += static_cast<size_t>(len);
                         }
                         out.insert(out.end(), meta.begin(), meta.end());
                         return out;
                     }});
    calls.push_back({"decode in place", [&s] {
                         Bytes buf(s.cipher);
                         // Room for the 0 byte the decoder writes behind the data.
                         buf.push_back(0xEE);
                         int32_t len = static_cast<int32_t>(s.cipher.size());
                         // The cipher was made from position 0, so this does not recover plain.
                         // That does not matter here, since the result is only compared with the
                         // same call made alone.
                         int32_t pos = 7; // a mid-key start
                         QX_decodeRecvData(buf.data(), buf.data(), len, &len, s.key12.data(),
                                           RUVEDAZ_KEY_LEN, &pos);
                         append(buf, pos);
                         return buf;
                     }});
    calls.push_back({"take seeds", [] {
                         Bytes out;
                         for (const KeyVector &v : kKeyVectors) {
                             // Cleared first because the whole buffer goes into the result; bytes
                             // the call left alone would otherwise hold leftovers of the stack.
                             uint8_t key[RUVEDAZ_KEY_BUF_LEN] = {};
                             append(out, QX_getKey(key, nullptr, v.seed));
                             out.insert(out.end(), key, key + RUVEDAZ_KEY_BUF_LEN);
                         }
                         return out;
                     }});
    calls.push_back({"produce a seed", [] {
                         uint8_t key[RUVEDAZ_KEY_BUF_LEN] = {};
                         // Byte 0 of a seed belongs to the caller, so it needs a known value
                         // before the seed is compared.
                         uint8_t seed[RUVEDAZ_SEED_LEN] = {};
                         Bytes out;
                         // With a seed buffer and no seed to take, the result depends on the
                         // clock. This entry is repeatable only while the clock is fixed.
                         append(out, QX_getKey(key, seed, nullptr));
                         out.insert(out.end(), key, key + RUVEDAZ_KEY_BUF_LEN);
                         out.insert(out.end(), seed, seed + RUVEDAZ_SEED_LEN);
                         return out;
                     }});
    calls.push_back({"check values", [] {
                         Bytes out;
                         for (const ChkVector &v : kChkVectors) {
                             append(out, QX_checkChkValue(v.text, v.len, v.value));
                             // Flipping the lowest bit always gives a different value, such as
                             // 12754 for 12755, so matching and non-matching values are both
                             // tried.
                             append(out, QX_checkChkValue(v.text, v.len, v.value ^ 1));
                         }
                         return out;
                     }});
    calls.push_back({"encode Bk, every key length", [&s] {
                         Bytes out;
                         // Runs the even key lengths 2 to 16, with key bytes taken from the head
                         // of plain.
                         for (int32_t n = 2; n <= 16; n += 2) {
                             Bytes text(s.text);
                             text.resize(s.text.size() + RUVEDAZ_CHK_ROOM);
                             // The 0x5C fill makes header bytes the call does not write
                             // recognisable, and the whole blob is compared, those bytes included.
                             Bytes blob(RUVEDAZ_BK_HEADER_LEN + text.size(), 0x5C);
                             append(out, QX_encodeBkData(text.data(),
                                                         static_cast<int32_t>(s.text.size()),
                                                         s.plain.data(), n, blob.data()));
                             out.insert(out.end(), text.begin(), text.end());
                             out.insert(out.end(), blob.begin(), blob.end());
                         }
                         return out;
                     }});
    calls.push_back({"decode Bk", [&s] {
                         Bytes out(s.blob.size() - RUVEDAZ_BK_HEADER_LEN + 1);
                         const uint8_t *r = QX_decodeBkData(s.blob.data(), out.data(),
                                                            static_cast<int32_t>(s.blob.size()));
                         out.push_back(r == out.data() ? 1 : 0);
                         return out;
                     }});
    return calls;
}

// Runs every call on kThreads threads, each in its own order, and returns one
// line per result that differs from the same call made alone.
std::vector<std::string> mismatchesUnderThreads(const std::vector<Call> &calls) {
    // The reference results come from this thread before any other exists. Setup done on a first
    // call is therefore over when the threads start, which is why first calls have a test of their
    // own.
    std::vector<Bytes> alone;
    alone.reserve(calls.size());
    for (const Call &c : calls) alone.push_back(c.run());

    // Each thread appends only to its own list, so no lock is needed. The outer vector has its
    // full size beforehand and does not move while the threads run.
    std::vector<std::vector<std::string>> found(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while threads are already running.
        // Everything else is captured by reference and outlives the joins below.
        threads.emplace_back([&, t] {
            start.arrive_and_wait(); // all threads call at once, not one by one
            for (int r = 0; r < kRounds; ++r) {
                for (size_t i = 0; i < calls.size(); ++i) {
                    // Shifts the order by thread and round so that different calls overlap: with
                    // eight calls, thread 3 starts round 2 at entry 5 and round 7 at entry 2.
                    const size_t j = (i + static_cast<size_t>(t + r)) % calls.size();
                    if (calls[j].run() != alone[j])
                        found[static_cast<size_t>(t)].push_back(std::string(calls[j].name) +
                                                                " on thread " + std::to_string(t) +
                                                                ", round " + std::to_string(r));
                }
            }
        });
    }
    // The lists may be read only after all joins, which also make the threads' writes visible
    // here.
    for (std::thread &th : threads) th.join();

    std::vector<std::string> all;
    for (const auto &f : found) all.insert(all.end(), f.begin(), f.end());
    return all;
}

// A plain variable is enough because it is set before the threads are created and only read while
// they run.
int64_t gInstant = 0;
bool fixedClock(int64_t *now) {
    *now = gInstant;
    return true;
}

class Threads : public ::testing::Test {
protected:
    // Runs after each test of the fixture, failed ones included, so a fixed clock does not outlast
    // the test that set it.
    void TearDown() override { setClockForTesting(nullptr); }
};

TEST_F(Threads, EveryFunctionAtOnceGivesWhatItGivesAlone) {
    // The clock is fixed before the threads start, so that producing a seed
    // gives the same bytes on every thread and in every round.
    gInstant = kKeyVectors[1].unixTime;
    setClockForTesting(&fixedClock);
    // Built after the clock is set. The reference run inside mismatchesUnderThreads needs the
    // fixed clock just as the threads do.
    const Shared shared;
    const std::vector<std::string> mismatches = mismatchesUnderThreads(callsOn(shared));
    EXPECT_TRUE(mismatches.empty())
        << mismatches.size()
        << " mismatches, first: " << (mismatches.empty() ? "" : mismatches.front());
}

TEST_F(Threads, FirstCallsOfTheProcessAtOnce) {
    // Each test runs in a process of its own, so the kernels are chosen here,
    // by whichever thread calls first, while the others call too.
    std::mt19937 rng(9);
    const Bytes plain = randomBytes(rng, 3000);
    const Bytes key(kKeyVectors[0].keyBuf, kKeyVectors[0].keyBuf + RUVEDAZ_KEY_LEN);
    Bytes text = toBytes("{\"v\":\"");
    const Bytes value = randomBytes(rng, 2000);
    text.insert(text.end(), value.begin(), value.end());
    const Bytes tail = toBytes("\",\"chk\":");
    text.insert(text.end(), tail.begin(), tail.end());
    const auto textLen = static_cast<int32_t>(text.size());
    // The last six characters are "chk": with quotes and colon. The text is 6 + 2000 + 8 = 2014
    // bytes long, so keyStart is 2008.
    const int32_t keyStart = textLen - 6; // the opening quote of "chk"

    // One slot per thread, allocated up front, so the threads write to separate memory without a
    // lock.
    std::vector<Bytes> encoded(kThreads, Bytes(plain.size()));
    std::vector<int32_t> values(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const auto i = static_cast<size_t>(t);
            start.arrive_and_wait();
            int32_t outLen = 0;
            // Even threads encode first and odd threads compute the check value first, so each of
            // the two functions has four threads making its first call together.
            if (t % 2 == 0) {
                QX_encodeSendData(encoded[i].data(), plain.data(),
                                  static_cast<int32_t>(plain.size()), &outLen, key.data(),
                                  RUVEDAZ_KEY_LEN);
                values[i] = calcChkValue(text.data(), 0, keyStart);
            } else {
                values[i] = calcChkValue(text.data(), 0, keyStart);
                QX_encodeSendData(encoded[i].data(), plain.data(),
                                  static_cast<int32_t>(plain.size()), &outLen, key.data(),
                                  RUVEDAZ_KEY_LEN);
            }
        });
    }
    for (std::thread &th : threads) th.join();

    // The expected values are computed only after the joins. Calling into the library earlier
    // could take the first call away from the threads.
    Bytes reference(plain.size());
    streamEncode_scalar(reference.data(), plain.data(), plain.size(), key.data(), RUVEDAZ_KEY_LEN,
                        0);
    const int32_t value0 = chkValue_scalar(text.data(), 0, keyStart);
    for (size_t i = 0; i < kThreads; ++i) {
        EXPECT_EQ(encoded[i], reference) << "thread " << i;
        EXPECT_EQ(values[i], value0) << "thread " << i;
    }
    // Confirms that the offset counted by hand is the one the library finds, despite 2000 random
    // bytes that may hold quotes and colons. It stands last so that it does not run ahead of the
    // threads.
    EXPECT_EQ(findLastKeyStart(text.data(), textLen, -1), keyStart);
}

TEST_F(Threads, SeedsFromTheSystemClockAtOnce) {
    // Seeds may differ from call to call here; each must still be a valid
    // seed whose key the receiver reproduces.
    std::vector<int> bad(kThreads, 0);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < 500; ++i) {
                uint8_t produced[RUVEDAZ_KEY_BUF_LEN];
                uint8_t taken[RUVEDAZ_KEY_BUF_LEN];
                uint8_t seed[RUVEDAZ_SEED_LEN] = {};
                // The order of the conditions matters: the seed must be produced before it is
                // taken, and the keys are compared only once both calls reported a full key. Bytes
                // behind RUVEDAZ_KEY_LEN are left out, since neither buffer is initialised.
                if (QX_getKey(produced, seed, nullptr) != RUVEDAZ_KEY_LEN || seed[1] != 8 ||
                    QX_getKey(taken, nullptr, seed) != RUVEDAZ_KEY_LEN ||
                    std::memcmp(produced, taken, RUVEDAZ_KEY_LEN) != 0)
                    ++bad[static_cast<size_t>(t)];
            }
        });
    }
    for (std::thread &th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(bad[static_cast<size_t>(t)], 0) << "thread " << t;
}

} // namespace
} // namespace ruvedaz::test
