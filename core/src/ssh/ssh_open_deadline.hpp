// The overall deadline of one SSH open attempt. libssh's handshake and
// sign-in calls block on the socket; a watchdog thread shuts the socket down
// when the time is up, so a server that goes silent cannot hold the attempt
// past it. The clock stops while a person is answering a question (host key,
// password) and runs on with the time that was left once the answer is in.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qv::ssh {

class OpenDeadline {
public:
    using Clock = std::chrono::steady_clock;

    // `cancel` (optional) is the caller's stop flag: when it is set the
    // socket is shut down as on expiry, checked every 50 ms.
    explicit OpenDeadline(Clock::duration budget, const std::atomic<bool>* cancel = nullptr);
    ~OpenDeadline();
    OpenDeadline(const OpenDeadline&) = delete;
    OpenDeadline& operator=(const OpenDeadline&) = delete;

    // The socket to shut down when the time runs out (-1: none yet).
    void arm(int fd);
    // Ends the watch; the socket is left alone from now on.
    void disarm();
    bool expired() const { return expired_.load(); }
    // Set when the time ran out or the caller cancelled; the TCP connect
    // checks it.
    const std::atomic<bool>* cancel_flag() const { return &stopped_; }
    Clock::duration remaining() const;

    // Stops the clock while a person is asked something; nests.
    class Pause {
    public:
        explicit Pause(OpenDeadline* d);
        ~Pause();
        Pause(const Pause&) = delete;
        Pause& operator=(const Pause&) = delete;

    private:
        OpenDeadline* d_;
    };

private:
    void run();
    void pause();
    void resume();

    mutable std::mutex mu_;
    std::condition_variable cv_;
    Clock::time_point deadline_;
    Clock::duration left_at_pause_{};
    int pauses_ = 0;
    int fd_ = -1;
    bool stop_ = false;
    std::atomic<bool> expired_{false};
    std::atomic<bool> stopped_{false};
    const std::atomic<bool>* cancel_ = nullptr;
    std::thread thread_;
};

// The overall open time: the connect timeout (12 s for 0, at most 120 s)
// plus 5 s, at most 120 s.
std::chrono::seconds overall_open_budget(std::uint32_t connect_timeout_s);
std::uint32_t effective_connect_timeout(std::uint32_t connect_timeout_s);

}  // namespace qv::ssh
