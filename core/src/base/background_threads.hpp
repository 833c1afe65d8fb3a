// Threads that carry work past the return of whoever started them (a
// session's run loop, a safe paste) and touch process-wide state until
// their last step. The process's end waits for them a bounded while, so
// the statics they use are not destroyed under them.
#pragma once

#include <chrono>
#include <cstddef>

namespace qv {

// Held by such a thread from before it starts until it is done: made on
// the starting thread (so a wait that begins right after the start sees
// it) and moved into the thread's function.
class BackgroundTicket {
public:
    BackgroundTicket();
    BackgroundTicket(BackgroundTicket&& other) noexcept : held_(other.held_) { other.held_ = false; }
    BackgroundTicket& operator=(BackgroundTicket&&) = delete;
    BackgroundTicket(const BackgroundTicket&) = delete;
    BackgroundTicket& operator=(const BackgroundTicket&) = delete;
    ~BackgroundTicket() { release(); }
    // Done early: the thread's last steps touch nothing shared.
    void release();

private:
    bool held_ = true;
};

// Waits until no ticket is held, at most `max`; true when none is.
bool wait_background_threads(std::chrono::milliseconds max);

}  // namespace qv
