// Watchdog of an SSH open attempt.
#include "ssh/ssh_open_deadline.hpp"

#include <sys/socket.h>

#include <algorithm>

namespace qv::ssh {

std::uint32_t effective_connect_timeout(std::uint32_t connect_timeout_s) {
    return connect_timeout_s == 0 ? 12 : std::min<std::uint32_t>(connect_timeout_s, 120);
}

std::chrono::seconds overall_open_budget(std::uint32_t connect_timeout_s) {
    return std::chrono::seconds(std::min<std::uint32_t>(effective_connect_timeout(connect_timeout_s) + 5, 120));
}

OpenDeadline::OpenDeadline(Clock::duration budget, const std::atomic<bool>* cancel)
    : deadline_(Clock::now() + budget), cancel_(cancel) {
    thread_ = std::thread([this] { run(); });
}

OpenDeadline::~OpenDeadline() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
        fd_ = -1;
    }
    cv_.notify_all();
    thread_.join();
}

void OpenDeadline::arm(int fd) {
    std::lock_guard lock(mu_);
    fd_ = fd;
    if (stopped_.load() && fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void OpenDeadline::disarm() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
        fd_ = -1;
    }
    cv_.notify_all();
}

OpenDeadline::Clock::duration OpenDeadline::remaining() const {
    std::lock_guard lock(mu_);
    if (pauses_ > 0) return left_at_pause_;
    return std::max(deadline_ - Clock::now(), Clock::duration::zero());
}

void OpenDeadline::pause() {
    std::lock_guard lock(mu_);
    if (pauses_++ == 0) left_at_pause_ = std::max(deadline_ - Clock::now(), Clock::duration::zero());
}

void OpenDeadline::resume() {
    {
        std::lock_guard lock(mu_);
        if (pauses_ == 0 || --pauses_ > 0) return;
        deadline_ = Clock::now() + left_at_pause_;
    }
    cv_.notify_all();
}

void OpenDeadline::run() {
    std::unique_lock lock(mu_);
    const auto tick = std::chrono::milliseconds(50);
    while (!stop_) {
        if (cancel_ != nullptr && cancel_->load()) {
            stopped_.store(true);
            if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
            return;
        }
        if (pauses_ > 0) {
            cv_.wait_for(lock, tick);
            continue;
        }
        if (Clock::now() >= deadline_) {
            expired_.store(true);
            stopped_.store(true);
            if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
            return;
        }
        if (cancel_ != nullptr) cv_.wait_until(lock, std::min(deadline_, Clock::now() + tick));
        else cv_.wait_until(lock, deadline_);
    }
}

OpenDeadline::Pause::Pause(OpenDeadline* d) : d_(d) {
    if (d_ != nullptr) d_->pause();
}

OpenDeadline::Pause::~Pause() {
    if (d_ != nullptr) d_->resume();
}

}  // namespace qv::ssh
