// CommandChannel: the unbounded many-senders, one-receiver queue that carries
// a session's commands to its task. A send never waits; a send after the
// receiver has gone fails so the caller can say the session has closed.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/wait_clock.hpp"

namespace qv::runtime {

template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    bool receiver_gone = false;
    std::size_t senders = 0;
    // Called after each push, outside the lock: lets a run loop that waits on
    // file descriptors learn of a new command (eventfd, pipe, asio post).
    std::function<void()> on_push;
};

template <class T>
class ChannelSender {
public:
    ChannelSender() = default;
    explicit ChannelSender(std::shared_ptr<ChannelState<T>> s) : state_(std::move(s)) { attach(); }
    ChannelSender(const ChannelSender& o) : state_(o.state_) { attach(); }
    ChannelSender(ChannelSender&& o) noexcept : state_(std::move(o.state_)) {}
    ChannelSender& operator=(ChannelSender o) noexcept {
        std::swap(state_, o.state_);
        return *this;
    }
    ~ChannelSender() { detach(); }

    // False when the receiver has gone; the value is then dropped.
    bool send(T value) {
        if (!state_) return false;
        std::function<void()> hook;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->receiver_gone) return false;
            state_->queue.push_back(std::move(value));
            hook = state_->on_push;
        }
        state_->ready.notify_one();
        if (hook) hook();
        return true;
    }

private:
    void attach() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void detach() {
        if (!state_) return;
        std::function<void()> hook;
        {
            std::lock_guard lock(state_->mutex);
            --state_->senders;
            hook = state_->on_push;
        }
        state_->ready.notify_all();
        if (hook) hook();
        state_.reset();
    }
    std::shared_ptr<ChannelState<T>> state_;
};

template <class T>
class ChannelReceiver {
public:
    ChannelReceiver() = default;
    explicit ChannelReceiver(std::shared_ptr<ChannelState<T>> s) : state_(std::move(s)) {}
    ChannelReceiver(ChannelReceiver&&) noexcept = default;
    ChannelReceiver& operator=(ChannelReceiver&& o) noexcept {
        if (this != &o) { close(); state_ = std::move(o.state_); }
        return *this;
    }
    ~ChannelReceiver() { close(); }

    std::optional<T> try_recv() {
        if (!state_) return std::nullopt;
        std::lock_guard lock(state_->mutex);
        return pop();
    }

    // Waits until a value arrives, every sender has gone, or `clock`
    // reaches `deadline`; nullopt for the last two.
    std::optional<T> recv_until(const WaitClock& clock, WaitClock::time_point deadline) {
        if (!state_) return std::nullopt;
        std::unique_lock lock(state_->mutex);
        for (;;) {
            if (!state_->queue.empty()) return pop();
            if (state_->senders == 0 || clock.now() >= deadline) return std::nullopt;
            clock.wait_until(state_->ready, lock, deadline);
        }
    }

    void set_on_push(std::function<void()> hook) {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->on_push = std::move(hook);
    }

    // Stops receiving: later sends fail, queued values are dropped.
    void close() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_gone = true;
            state_->on_push = nullptr;
            dropped.swap(state_->queue);
        }
        state_.reset();
    }

    bool is_open() const { return static_cast<bool>(state_); }

private:
    std::optional<T> pop() {
        if (state_->queue.empty()) return std::nullopt;
        std::optional<T> v(std::move(state_->queue.front()));
        state_->queue.pop_front();
        return v;
    }
    std::shared_ptr<ChannelState<T>> state_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> command_channel() {
    auto state = std::make_shared<ChannelState<T>>();
    return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace qv::runtime
