// SPDX-License-Identifier: MIT
#include "scan/pool.h"

#if RUVEDAZ_SCAN_THREADS

namespace ruvedaz::scan::detail {

Pool::Pool(unsigned helpers) {
    for (unsigned i = 0; i < helpers; ++i) threads_.emplace_back([this, i] { loop(i + 1); });
}

Pool::~Pool() {
    {
        const std::lock_guard<std::mutex> held(lock_);
        stop_ = true;
        ++generation_;
    }
    wake_.notify_all();
    for (std::thread &t : threads_) t.join();
}

void Pool::run(unsigned parts, const std::function<void(unsigned)> &task) {
    {
        const std::lock_guard<std::mutex> held(lock_);
        task_ = &task;
        parts_ = parts;
        pending_ = parts - 1;
        failure_ = nullptr;
        ++generation_;
    }
    wake_.notify_all();
    std::exception_ptr own;
    try {
        task(0);
    } catch (...) {
        own = std::current_exception();
    }
    std::unique_lock<std::mutex> held(lock_);
    done_.wait(held, [&] { return pending_ == 0; });
    if (own) std::rethrow_exception(own);
    if (failure_) std::rethrow_exception(failure_);
}

void Pool::loop(unsigned index) {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> held(lock_);
    for (;;) {
        wake_.wait(held, [&] { return generation_ != seen; });
        seen = generation_;
        if (stop_) return;
        if (index >= parts_) continue;
        const std::function<void(unsigned)> *task = task_;
        held.unlock();
        std::exception_ptr failure;
        try {
            (*task)(index);
        } catch (...) {
            failure = std::current_exception();
        }
        held.lock();
        if (failure) failure_ = failure;
        if (--pending_ == 0) done_.notify_one();
    }
}

} // namespace ruvedaz::scan::detail

#endif
