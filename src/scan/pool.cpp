// SPDX-License-Identifier: MIT
#include "scan/pool.h"

#include <algorithm>
#include <chrono>

#if RUVEDAZ_SCAN_THREADS

namespace ruvedaz::scan::detail {

namespace {

// A scan's rounds follow one another within microseconds: a thread that
// waits for the next round, or for the last part of its own, looks for it
// this long, giving way to others, before it sleeps, which saves the
// wake-up.
constexpr auto kLookFor = std::chrono::microseconds(200);

template <class Ready> void lookFor(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + kLookFor;
    while (!ready() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

} // namespace

Pool &Pool::shared() {
    // Never destroyed: the helpers wait until the process ends, so that no
    // order of destruction at exit matters, and a scanner that runs then
    // still finds its pool.
    static Pool *const pool = new Pool;
    return *pool;
}

unsigned Pool::helpers() {
    const std::lock_guard<std::mutex> held(lock_);
    return static_cast<unsigned>(threads_.size());
}

void Pool::run(unsigned parts, unsigned threads,
               const std::function<void(unsigned, unsigned)> &task) {
    threads = std::min(threads, parts);
    std::unique_lock<std::mutex> held(lock_);
    if (busy_ || threads <= 1) {
        held.unlock();
        for (unsigned i = 0; i < parts; ++i) task(i, 0);
        return;
    }
    busy_ = true;
    // A helper that cannot be started leaves its parts to the others.
    try {
        while (threads_.size() + 1 < threads) threads_.emplace_back([this] { loop(); });
    } catch (const std::system_error &) {
    }
    task_ = &task;
    parts_ = parts;
    slots_ = threads;
    joined_ = 0;
    taken_ = 0;
    finished_ = 0;
    failure_ = nullptr;
    allDone_ = false;
    ++generation_;
    published_ = generation_;
    wake_.notify_all();
    work(held);
    if (finished_ != parts_) {
        held.unlock();
        lookFor([&] { return allDone_.load(); });
        held.lock();
    }
    done_.wait(held, [&] { return finished_ == parts_; });
    const std::exception_ptr failure = failure_;
    task_ = nullptr;
    failure_ = nullptr;
    busy_ = false;
    held.unlock();
    if (failure) std::rethrow_exception(failure);
}

void Pool::work(std::unique_lock<std::mutex> &held) {
    // Helpers beyond the round's threads (started for a larger round) sit
    // it out.
    if (taken_ >= parts_ || joined_ >= slots_) return;
    const unsigned slot = joined_++;
    while (taken_ < parts_) {
        const unsigned index = taken_++;
        const std::function<void(unsigned, unsigned)> *task = task_;
        held.unlock();
        std::exception_ptr failure;
        try {
            (*task)(index, slot);
        } catch (...) {
            failure = std::current_exception();
        }
        held.lock();
        if (failure && !failure_) failure_ = failure;
        if (++finished_ == parts_) {
            allDone_ = true;
            done_.notify_all();
        }
    }
}

void Pool::loop() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> held(lock_);
    for (;;) {
        if (generation_ == seen) {
            held.unlock();
            lookFor([&] { return published_.load() != seen; });
            held.lock();
        }
        wake_.wait(held, [&] { return generation_ != seen; });
        seen = generation_;
        work(held);
    }
}

} // namespace ruvedaz::scan::detail

#endif
