// WorkerPool: a bounded set of named threads for work that may wait (an
// open until its deadline, an approval until a person answers), made as
// the work comes and joined when the pool is drained or destroyed.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace qv {

class WorkerPool {
public:
    struct Limits {
        // The threads' name (at most 15 bytes are kept by the system).
        std::string name = "qv-worker";
        // Jobs that run at once; each has a thread of its own while it runs.
        std::size_t max_threads = 64;
        // Jobs waiting for a thread once all of them are busy; past this
        // post() refuses.
        std::size_t max_queued = 256;
        // A thread with nothing to do for this long leaves.
        std::chrono::milliseconds idle_exit = std::chrono::seconds(30);
    };

    explicit WorkerPool(Limits limits);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    // Refuses new work, gives the running jobs `kDestroyGrace` and joins
    // every thread that left; one still inside its job at that point keeps
    // the pool's shared state alive and leaves when its job returns.
    ~WorkerPool();

    // Runs `job` on an idle thread, a new one, or after the jobs ahead of
    // it. False (and `job` dropped unrun) when the threads and the queue are
    // full or the pool is being destroyed. A job must not throw.
    bool post(std::function<void()> job);

    // Waits until nothing is queued or running, then lets every thread
    // leave and joins it. True when no thread is left by `until`; the pool
    // takes work again afterwards.
    bool drain(std::chrono::steady_clock::time_point until);

    // Jobs running or queued, and the pool's threads (for tests and the
    // busy sentence).
    std::size_t busy() const;
    std::size_t threads() const;
    const Limits& limits() const { return limits_; }

    static constexpr std::chrono::milliseconds kDestroyGrace{200};

private:
    struct State;
    Limits limits_;
    std::shared_ptr<State> state_;
};

}  // namespace qv
