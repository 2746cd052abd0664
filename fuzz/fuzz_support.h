// SPDX-License-Identifier: MIT
// Helpers shared by the fuzz targets.
#ifndef RUVEDAZ_FUZZ_SUPPORT_H
#define RUVEDAZ_FUZZ_SUPPORT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

// A broken property is a finding: abort so that libFuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            (void)std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

// Declared here so that this header stands alone.
namespace ruvedaz::detail {}

namespace ruvedaz::fuzz {

// The library's internals, which these tests reach past the C interface.
using namespace ruvedaz::detail; // NOLINT(google-build-using-namespace)

using Bytes = std::vector<uint8_t>;

// A buffer with guard bytes on both sides inside one heap block: writes just
// outside the buffer show in the guards, writes further away in AddressSanitizer's
// redzones. The offset moves the data off any alignment the kernels might assume.
class Guarded {
public:
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kFill = 0xA5;

    explicit Guarded(size_t size, size_t offset = 0, uint8_t fill = kFill)
        : offset_(offset % 32), size_(size), fill_(fill),
          block_(kGuard + offset_ + size + kGuard, fill) {}
    Guarded(const uint8_t *content, size_t n, size_t room, size_t offset = 0)
        : Guarded(n + room, offset) {
        if (n != 0) std::memcpy(data(), content, n);
    }

    uint8_t *data() { return block_.data() + kGuard + offset_; }
    [[nodiscard]] size_t size() const { return size_; }
    uint8_t &operator[](size_t i) { return data()[i]; }

    // The whole block, guards included, and the index of data()[0] in it.
    [[nodiscard]] const Bytes &block() const { return block_; }
    [[nodiscard]] size_t start() const { return kGuard + offset_; }

    // True when every byte outside data()[from .. to), guards included, still
    // holds the fill it was made with.
    [[nodiscard]] bool filledOutside(size_t from, size_t to) const {
        const size_t lo = kGuard + offset_ + from;
        const size_t hi = kGuard + offset_ + to;
        if (hi <= lo) return filled(0, block_.size());
        return filled(0, lo) && filled(hi, block_.size());
    }
    [[nodiscard]] bool untouched() const { return filledOutside(0, 0); }

private:
    [[nodiscard]] bool filled(size_t from, size_t to) const {
        return std::all_of(block_.begin() + static_cast<ptrdiff_t>(from),
                           block_.begin() + static_cast<ptrdiff_t>(to),
                           [this](uint8_t b) { return b == fill_; });
    }

    size_t offset_;
    size_t size_;
    uint8_t fill_;
    Bytes block_;
};

// splitmix64: a cheap, deterministic byte source, so that a long run costs
// little beyond the code under test.
class Prng {
public:
    explicit Prng(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform enough in 0 .. bound - 1 for choosing; bound >= 1.
    size_t below(size_t bound) { return static_cast<size_t>(next() % bound); }
    void fill(uint8_t *p, size_t n) {
        size_t i = 0;
        for (; n - i >= 8; i += 8) {
            const uint64_t v = next();
            std::memcpy(p + i, &v, 8);
        }
        if (i != n) {
            const uint64_t v = next();
            std::memcpy(p + i, &v, n - i);
        }
    }

private:
    uint64_t state_;
};

// A short fuzz input read as the shape of a long run: its first bytes pick
// sizes, positions and modes, and the rest seeds a Prng that writes out as
// many bytes as the run needs. libFuzzer then explores lengths far beyond
// its input size, and the boundaries that matter through near(). Past the
// end of the input every choice reads 0.
class Choices {
public:
    Choices(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    template <class T> T integral() {
        uint64_t v = 0;
        for (size_t i = 0; i < sizeof(T); ++i) v |= uint64_t{take()} << (8 * i);
        return static_cast<T>(v);
    }
    bool flag() { return (take() & 1U) != 0; }
    // Uniform in lo .. hi; lo when hi is below it.
    size_t inRange(size_t lo, size_t hi) {
        const auto v = integral<uint32_t>();
        return hi <= lo ? lo : lo + v % (hi - lo + 1);
    }
    // Mostly within spread bytes of one of the marks, the thresholds of the
    // code under test (never below lo), else anywhere in lo .. hi.
    size_t near(std::initializer_list<size_t> marks, size_t spread, size_t lo, size_t hi) {
        const size_t which = take() % (marks.size() + 1);
        const size_t offset = inRange(0, 2 * spread);
        if (which == marks.size()) return inRange(lo, hi);
        const size_t mark = *(marks.begin() + which);
        return mark + offset < lo + spread ? lo : mark + offset - spread;
    }

    // The input bytes not read as choices.
    [[nodiscard]] Bytes rest() const { return {data_ + used_, data_ + size_}; }
    // A Prng seeded from those bytes: a change anywhere in them changes the run.
    [[nodiscard]] Prng prng() const {
        uint64_t h = 0xCBF29CE484222325ULL; // FNV-1a
        for (size_t i = used_; i < size_; ++i) h = (h ^ data_[i]) * 0x100000001B3ULL;
        return Prng(h);
    }

private:
    uint8_t take() { return used_ < size_ ? data_[used_++] : 0; }

    const uint8_t *data_;
    size_t size_;
    size_t used_ = 0;
};

} // namespace ruvedaz::fuzz

#endif
