// Threads made on demand up to a bound, a bounded queue behind them, and
// joins: every thread that leaves is joined by the next post, drain or the
// destructor.
#include "base/worker_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace qv {

struct WorkerPool::State {
    explicit State(Limits l) : limits(std::move(l)) {}

    const Limits limits;
    mutable std::mutex mutex;
    std::condition_variable work;   // a queued job, a drain or the stop
    std::condition_variable quiet;  // nothing running or queued, a thread left
    std::deque<std::function<void()>> queue;
    std::size_t running = 0;
    std::size_t live = 0;        // threads started and not yet left
    int draining = 0;            // drains waiting for the idle threads to leave
    bool stopping = false;
    std::list<std::thread> threads;
    std::vector<std::thread::id> left;  // their threads have finished: joinable at once

    // Takes the threads that have left out of the list; the caller joins
    // them outside the lock.
    std::vector<std::thread> take_left() {
        std::vector<std::thread> out;
        for (const auto id : left) {
            auto it = std::find_if(threads.begin(), threads.end(), [id](const std::thread& t) { return t.get_id() == id; });
            if (it == threads.end()) continue;
            out.push_back(std::move(*it));
            threads.erase(it);
        }
        left.clear();
        return out;
    }

    static void run(const std::shared_ptr<State>& s) {
        pthread_setname_np(pthread_self(), s->limits.name.substr(0, 15).c_str());
        std::unique_lock lock(s->mutex);
        for (;;) {
            if (!s->queue.empty() && !s->stopping) {
                auto job = std::move(s->queue.front());
                s->queue.pop_front();
                ++s->running;
                lock.unlock();
                job();
                job = nullptr;  // what it captured goes before the count drops
                lock.lock();
                --s->running;
                if (s->running == 0 && s->queue.empty()) s->quiet.notify_all();
                continue;
            }
            if (s->stopping || s->draining > 0) break;
            const bool woken = s->work.wait_for(lock, s->limits.idle_exit, [&] {
                return !s->queue.empty() || s->stopping || s->draining > 0;
            });
            if (!woken) break;
        }
        --s->live;
        s->left.push_back(std::this_thread::get_id());
        s->quiet.notify_all();
    }
};

WorkerPool::WorkerPool(Limits limits) : limits_(limits), state_(std::make_shared<State>(std::move(limits))) {}

WorkerPool::~WorkerPool() {
    std::vector<std::thread> joinable;
    std::deque<std::function<void()>> dropped;  // destroyed outside the lock
    {
        std::unique_lock lock(state_->mutex);
        state_->stopping = true;
        dropped.swap(state_->queue);
        state_->work.notify_all();
        state_->quiet.wait_for(lock, kDestroyGrace, [&] { return state_->live == 0; });
        joinable = state_->take_left();
        // Still inside a job: the thread holds the state and leaves when
        // the job returns, touching nothing of this object.
        for (auto& t : state_->threads) t.detach();
        state_->threads.clear();
    }
    for (auto& t : joinable) t.join();
}

bool WorkerPool::post(std::function<void()> job) {
    std::vector<std::thread> joinable;
    bool taken = false;
    {
        std::lock_guard lock(state_->mutex);
        joinable = state_->take_left();
        auto& s = *state_;
        if (!s.stopping && s.running + s.queue.size() < limits_.max_threads + limits_.max_queued) {
            s.queue.push_back(std::move(job));
            taken = true;
            // The threads not running a job each take one from the queue.
            if (s.live < limits_.max_threads && s.running + s.queue.size() > s.live) {
                try {
                    s.threads.emplace_back([state = state_] { State::run(state); });
                    ++s.live;
                } catch (const std::system_error&) {
                    // No thread to be had: a live one takes the job in turn,
                    // or none will, and the caller hears so.
                    if (s.live == 0) {
                        s.queue.pop_back();
                        taken = false;
                    }
                }
            } else {
                s.work.notify_one();
            }
        }
    }
    for (auto& t : joinable) t.join();
    return taken;
}

bool WorkerPool::drain(std::chrono::steady_clock::time_point until) {
    std::vector<std::thread> joinable;
    bool done = false;
    {
        std::unique_lock lock(state_->mutex);
        auto& s = *state_;
        if (s.quiet.wait_until(lock, until, [&] { return s.running == 0 && s.queue.empty(); })) {
            ++s.draining;
            s.work.notify_all();
            done = s.quiet.wait_until(lock, until, [&] { return s.live == 0; });
            --s.draining;
        }
        joinable = s.take_left();
    }
    for (auto& t : joinable) t.join();
    return done;
}

std::size_t WorkerPool::busy() const {
    std::lock_guard lock(state_->mutex);
    return state_->running + state_->queue.size();
}

std::size_t WorkerPool::threads() const {
    std::lock_guard lock(state_->mutex);
    return state_->live;
}

}  // namespace qv
