// SPDX-License-Identifier: MIT
// The time-seeded key. Any received seed gives a key that depends on its
// bytes 2..9 only, with ASCII digits in bytes 4..11; any instant the clock
// reports either produces a seed whose key the receiver reproduces or fails
// with nothing written.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"
#include "ruvedaz.h"
#include "stream/clock.h"

namespace ruvedaz::fuzz {
namespace {

constexpr size_t kKeyBuf = RUVEDAZ_KEY_BUF_LEN;
constexpr size_t kSeed = RUVEDAZ_SEED_LEN;

int64_t gInstant = 0;
bool fuzzedClock(int64_t *now) {
    *now = gInstant;
    return true;
}

// Digits from byte 4 to the end of the key, then maybe more digits, a 0
// byte within the buffer, and nothing written after it.
void checkKeyBuffer(const Guarded &key) {
    const uint8_t *k = key.block().data() + key.start();
    for (size_t i = 4; i < RUVEDAZ_KEY_LEN; ++i) FUZZ_CHECK(k[i] >= '0' && k[i] <= '9');
    size_t zero = RUVEDAZ_KEY_LEN;
    while (zero < kKeyBuf && k[zero] != 0) {
        FUZZ_CHECK(k[zero] >= '0' && k[zero] <= '9');
        ++zero;
    }
    FUZZ_CHECK(zero < kKeyBuf);
    FUZZ_CHECK(key.filledOutside(0, zero + 1));
}

Guarded keyFromSeed(const Bytes &seed) {
    Bytes copy = seed; // exactly the seed's bytes: reading one more fails
    Guarded key(kKeyBuf);
    FUZZ_CHECK(QX_getKey(key.data(), nullptr, copy.data()) == RUVEDAZ_KEY_LEN);
    FUZZ_CHECK(copy == seed);
    checkKeyBuffer(key);
    return key;
}

} // namespace
} // namespace ruvedaz::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    using namespace ruvedaz;
    using namespace ruvedaz::fuzz;
    FuzzedDataProvider fdp(input, size);
    const auto mode = fdp.ConsumeIntegral<uint8_t>();
    const auto head = fdp.ConsumeIntegral<uint16_t>();
    const auto rawInstant = fdp.ConsumeIntegral<int64_t>();
    Bytes seed = fdp.ConsumeBytes<uint8_t>(kSeed);
    seed.resize(kSeed);

    // Bytes 0 and 1 change nothing.
    const Guarded key = keyFromSeed(seed);
    Bytes other = seed;
    other[0] = static_cast<uint8_t>(head);
    other[1] = static_cast<uint8_t>(head >> 8);
    FUZZ_CHECK(keyFromSeed(other).block() == key.block());

    // Producing: mostly instants within a few centuries of 1970, sometimes
    // any 64-bit value, which the UTC conversion may reject.
    gInstant = (mode & 1U) != 0 ? rawInstant : rawInstant % (400LL * 366 * 86400);
    setClockForTesting(&fuzzedClock);
    Guarded produced(kKeyBuf);
    Guarded seedOut(kSeed);
    const int32_t r = QX_getKey(produced.data(), seedOut.data(), nullptr);
    setClockForTesting(nullptr);
    if (r == 0) {
        FUZZ_CHECK(produced.untouched() && seedOut.untouched());
        return 0;
    }
    FUZZ_CHECK(r == RUVEDAZ_KEY_LEN);
    FUZZ_CHECK(seedOut[0] == Guarded::kFill && seedOut[1] == 8 && seedOut.filledOutside(0, kSeed));
    FUZZ_CHECK(seedOut[4] <= 6 && seedOut[5] <= 11 && seedOut[6] >= 1 && seedOut[6] <= 31);
    FUZZ_CHECK(seedOut[7] <= 23 && seedOut[8] <= 59 && seedOut[9] <= 60);
    checkKeyBuffer(produced);
    const Bytes received(seedOut.data(), seedOut.data() + kSeed);
    FUZZ_CHECK(keyFromSeed(received).block() == produced.block());
    return 0;
}
