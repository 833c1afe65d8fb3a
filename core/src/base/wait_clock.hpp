// WaitClock: the time source of every bounded wait in the registry and of
// the session run loop's timers, so tests can run a 60 s approval wait or a
// keepalive interval without waiting for it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qv {

class WaitClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;

    virtual ~WaitClock() = default;
    virtual time_point now() const = 0;
    // Blocks on `cv` (whose mutex `lock` holds) until notified or until this
    // clock reaches `deadline`; may return early, callers re-check.
    virtual void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            time_point deadline) const = 0;
    // Blocks until this clock reaches `deadline`.
    virtual void sleep_until(time_point deadline) const = 0;
    // How long a poll() may sleep in real time while it waits for this clock
    // to reach `deadline`; zero once it has.
    virtual std::chrono::milliseconds poll_wait(time_point deadline) const = 0;
};

// The monotonic clock of the machine.
const WaitClock& steady_wait_clock();

// A clock that moves only when told to. Waiters re-check it every
// millisecond of real time (a poll waits at most that long for a deadline),
// so advance() takes effect without a wake-up hook.
class ManualClock final : public WaitClock {
public:
    time_point now() const override { return time_point(duration(ticks_.load())); }
    void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                    time_point deadline) const override;
    void sleep_until(time_point deadline) const override;
    std::chrono::milliseconds poll_wait(time_point deadline) const override;
    void advance(duration d) { ticks_.fetch_add(d.count()); }

private:
    std::atomic<duration::rep> ticks_{duration(std::chrono::hours(1)).count()};
};

}  // namespace qv