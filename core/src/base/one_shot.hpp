// OneShot: a reply channel that carries at most one value from one sender to
// one receiver; either side can tell when the other has gone.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/wait_clock.hpp"

namespace qv {

template <class T>
struct OneShotState {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool sender_gone = false;
    bool receiver_gone = false;
    std::function<void()> wakeup;  // called outside the lock once the value is sent or the sender went
};

template <class T>
class OneShotSender {
public:
    OneShotSender() = default;
    explicit OneShotSender(std::shared_ptr<OneShotState<T>> s) : state_(std::move(s)) {}
    OneShotSender(OneShotSender&&) noexcept = default;
    OneShotSender& operator=(OneShotSender&& o) noexcept {
        if (this != &o) { drop(); state_ = std::move(o.state_); }
        return *this;
    }
    ~OneShotSender() { drop(); }

    // Hands the value over. False when the receiver has gone (or the value
    // was already sent): the value is then dropped.
    bool send(T value) {
        if (!state_) return false;
        auto state = std::move(state_);
        std::function<void()> wake;
        {
            std::lock_guard lock(state->mutex);
            state->sender_gone = true;
            if (state->receiver_gone) return false;
            state->value.emplace(std::move(value));
            state->ready.notify_all();
            wake = std::move(state->wakeup);
        }
        if (wake) wake();
        return true;
    }

    bool receiver_alive() const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_gone;
    }

private:
    void drop() {
        if (!state_) return;
        auto state = std::move(state_);
        std::function<void()> wake;
        {
            std::lock_guard lock(state->mutex);
            state->sender_gone = true;
            state->ready.notify_all();
            wake = std::move(state->wakeup);
        }
        if (wake) wake();
    }
    std::shared_ptr<OneShotState<T>> state_;
};

enum class RecvStatus { Ready, Closed, TimedOut };

template <class T>
class OneShotReceiver {
public:
    OneShotReceiver() = default;
    explicit OneShotReceiver(std::shared_ptr<OneShotState<T>> s) : state_(std::move(s)) {}
    OneShotReceiver(OneShotReceiver&&) noexcept = default;
    OneShotReceiver& operator=(OneShotReceiver&& o) noexcept {
        if (this != &o) { drop(); state_ = std::move(o.state_); }
        return *this;
    }
    ~OneShotReceiver() { drop(); }

    // Waits for the value until `clock` reaches `deadline`. Closed: the
    // sender went without sending.
    RecvStatus recv_until(T& out, const WaitClock& clock, WaitClock::time_point deadline) {
        if (!state_) return RecvStatus::Closed;
        std::unique_lock lock(state_->mutex);
        for (;;) {
            if (state_->value) {
                out = std::move(*state_->value);
                state_->value.reset();
                return RecvStatus::Ready;
            }
            if (state_->sender_gone) return RecvStatus::Closed;
            if (clock.now() >= deadline) return RecvStatus::TimedOut;
            clock.wait_until(state_->ready, lock, deadline);
        }
    }

    // Waits without a time limit.
    RecvStatus recv(T& out) {
        if (!state_) return RecvStatus::Closed;
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return state_->value || state_->sender_gone; });
        if (!state_->value) return RecvStatus::Closed;
        out = std::move(*state_->value);
        state_->value.reset();
        return RecvStatus::Ready;
    }

    // The value if it has come; Closed when the sender went without one.
    RecvStatus try_recv(T& out) {
        if (!state_) return RecvStatus::Closed;
        std::lock_guard lock(state_->mutex);
        if (state_->value) {
            out = std::move(*state_->value);
            state_->value.reset();
            return RecvStatus::Ready;
        }
        return state_->sender_gone ? RecvStatus::Closed : RecvStatus::TimedOut;
    }

    // For a receiver that waits on an executor rather than on this channel:
    // `hook` runs once, on the sender's thread, when the value is sent or the
    // sender goes. Set it before looking with try_recv(), so nothing is missed.
    void set_wakeup(std::function<void()> hook) {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->wakeup = std::move(hook);
    }

    // Gives up: a later send() on the other side answers false.
    void close() { drop(); }

private:
    void drop() {
        if (!state_) return;
        auto state = std::move(state_);
        std::function<void()> hook;  // freed after the lock
        std::lock_guard lock(state->mutex);
        state->receiver_gone = true;
        hook = std::move(state->wakeup);
    }
    std::shared_ptr<OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> one_shot() {
    auto state = std::make_shared<OneShotState<T>>();
    return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace qv