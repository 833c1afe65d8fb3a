// An unbounded multi-producer, single-consumer channel: mutex + deque +
// condition variable. Sending never blocks and never drops while the receiver
// is open; values arrive in the order each producer sent them. Once the
// receiver is closed (or destroyed) further sends are dropped and report
// false. When every sender is gone, the receiver drains what is queued and
// then sees the end.
//
// A consumer that also waits on file descriptors or timers (a session's run
// loop) installs a wake-up hook with set_wakeup(); it runs after each send,
// outside the lock, so the consumer can poke its own eventfd or executor.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qv {

namespace detail {

template <class T>
struct ChannelState {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_open = true;
    std::function<void()> wakeup;  // guarded by mu; copied out before calling
};

}  // namespace detail

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) { attach(); }
    Sender(const Sender& o) : s_(o.s_) { attach(); }
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }
    ~Sender() { detach(); }

    // Queues `value`; false (and the value dropped) when the receiver is gone
    // or this sender is empty.
    // False for a sender made empty (default-constructed or moved from),
    // which drops whatever it is given.
    bool connected() const { return s_ != nullptr; }

    bool send(T value) const {
        if (!s_) return false;
        std::function<void()> wake;
        {
            std::lock_guard lock(s_->mu);
            if (!s_->receiver_open) return false;
            s_->queue.push_back(std::move(value));
            wake = s_->wakeup;
        }
        s_->cv.notify_one();
        if (wake) wake();
        return true;
    }

    // True while a receiver still takes values.
    bool is_open() const {
        if (!s_) return false;
        std::lock_guard lock(s_->mu);
        return s_->receiver_open;
    }

    explicit operator bool() const { return static_cast<bool>(s_); }

private:
    void attach() {
        if (!s_) return;
        std::lock_guard lock(s_->mu);
        ++s_->senders;
    }
    void detach() {
        if (!s_) return;
        bool last;
        {
            std::lock_guard lock(s_->mu);
            last = --s_->senders == 0;
        }
        if (last) s_->cv.notify_all();
        s_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
        if (this != &o) {
            close();
            s_ = std::move(o.s_);
        }
        return *this;
    }
    ~Receiver() { close(); }

    // Waits for the next value; none once every sender is gone and the queue
    // is empty.
    std::optional<T> recv() {
        std::unique_lock lock(s_->mu);
        s_->cv.wait(lock, [&] { return !s_->queue.empty() || s_->senders == 0; });
        return pop_locked();
    }

    // The next value if one is queued now.
    std::optional<T> try_recv() {
        std::lock_guard lock(s_->mu);
        return pop_locked();
    }

    // Waits until `deadline` at the latest.
    template <class Clock, class Duration>
    std::optional<T> recv_until(const std::chrono::time_point<Clock, Duration>& deadline) {
        std::unique_lock lock(s_->mu);
        s_->cv.wait_until(lock, deadline, [&] { return !s_->queue.empty() || s_->senders == 0; });
        return pop_locked();
    }

    // Moves everything queued now into `out`, in order; returns how many.
    std::size_t drain_into(std::deque<T>& out) {
        std::lock_guard lock(s_->mu);
        std::size_t n = s_->queue.size();
        for (auto& v : s_->queue) out.push_back(std::move(v));
        s_->queue.clear();
        return n;
    }

    // True when no sender is left (queued values may remain).
    bool senders_gone() const {
        std::lock_guard lock(s_->mu);
        return s_->senders == 0;
    }

    void set_wakeup(std::function<void()> hook) {
        std::lock_guard lock(s_->mu);
        s_->wakeup = std::move(hook);
    }

    // Stops taking values: later sends are dropped, queued values discarded.
    void close() {
        if (!s_) return;
        {
            std::lock_guard lock(s_->mu);
            s_->receiver_open = false;
            s_->queue.clear();
            s_->wakeup = nullptr;
        }
        s_.reset();
    }

private:
    std::optional<T> pop_locked() {
        if (s_->queue.empty()) return std::nullopt;
        T v = std::move(s_->queue.front());
        s_->queue.pop_front();
        return v;
    }

    std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto s = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace qv
