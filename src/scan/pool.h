// SPDX-License-Identifier: MIT
// The threads every scanner of the process shares its rounds among.
#ifndef RUVEDAZ_SCAN_POOL_H
#define RUVEDAZ_SCAN_POOL_H

#include "scan/config.h"

#if RUVEDAZ_SCAN_THREADS
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace ruvedaz::scan::detail {

// One pool per process. It starts no thread until a round asks for more
// than one thread, and then grows to the most threads any round asked for,
// less one: the calling thread takes parts too. So a process whose scanners
// ask for jobs threads runs at most jobs - 1 helpers, however many scanners
// and streams it holds.
class Pool {
public:
    static Pool &shared();

    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;

    // task(0, slot) .. task(parts - 1, slot), each once, on at most threads
    // threads at a time: the calling thread and helpers, which take the next
    // part left until none is. Each of them has its own slot, 0 .. threads - 1,
    // for every part it runs, so that a part can use the slot's state while
    // parts outnumber threads, which evens out unequal parts. Returns when all
    // are done, and throws what the first failing part threw. A round that
    // finds the pool busy with another thread's round runs all of its parts
    // on the caller, in slot 0: parts never wait for one another. Either way
    // the caller takes part 0 first, in slot 0, which a capture relies on to
    // read its records on the thread that called it.
    void run(unsigned parts, unsigned threads, const std::function<void(unsigned, unsigned)> &task);

    // The helper threads started so far.
    [[nodiscard]] unsigned helpers();

private:
    Pool() = default;
    ~Pool() = default;
    void loop();
    // Takes and runs parts while there are any; lock_ held on entry and exit.
    void work(std::unique_lock<std::mutex> &held);

    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(unsigned, unsigned)> *task_ = nullptr;
    bool busy_ = false;
    unsigned parts_ = 0;
    unsigned slots_ = 0;
    unsigned joined_ = 0;
    unsigned taken_ = 0;
    unsigned finished_ = 0;
    uint64_t generation_ = 0;
    // generation_ and whether finished_ == parts_, for the threads that look
    // for them without the lock before they sleep.
    std::atomic<uint64_t> published_{0};
    std::atomic<bool> allDone_{false};
    std::exception_ptr failure_;
    std::vector<std::thread> threads_;
};

} // namespace ruvedaz::scan::detail

#endif
#endif
