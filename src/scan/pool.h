// SPDX-License-Identifier: MIT
// The threads a scanner shares its rounds among.
#ifndef RUVEDAZ_SCAN_POOL_H
#define RUVEDAZ_SCAN_POOL_H

#include "scan/config.h"

#if RUVEDAZ_SCAN_THREADS
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ruvedaz::scan::detail {

// Threads started once per scanner; each round hands every one its part.
class Pool {
public:
    explicit Pool(unsigned helpers);
    ~Pool();
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;

    // task(0) .. task(parts - 1), part 0 on the calling thread; what a
    // helper throws is thrown here.
    void run(unsigned parts, const std::function<void(unsigned)> &task);

private:
    void loop(unsigned index);

    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(unsigned)> *task_ = nullptr;
    unsigned parts_ = 0;
    unsigned pending_ = 0;
    uint64_t generation_ = 0;
    bool stop_ = false;
    std::exception_ptr failure_;
    std::vector<std::thread> threads_;
};

} // namespace ruvedaz::scan::detail

#endif
#endif
