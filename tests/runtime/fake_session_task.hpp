// FakeSessionTask: a session task for tests. Its thread plays what the test
// scripts (output to feed, an end) and answers commands the way a device
// would: input is echoed, a break is answered, Close ends the session.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/session/registry_texts.hpp"
#include "runtime/session/session_task.hpp"

namespace qv::runtime::testing {

class FakeSessionTask final : public SessionTask {
public:
    using Action = std::function<void(SessionTaskContext&)>;

    ~FakeSessionTask() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    void start(SessionTaskContext context) override {
        thread_ = std::thread([this, ctx = std::move(context)]() mutable { run(ctx); });
    }

    // Runs `action` on the task's thread, in order with everything else.
    void post(Action action) {
        {
            std::lock_guard lock(mutex_);
            actions_.push_back(std::move(action));
        }
        wake_.notify_all();
    }

    void feed(std::vector<std::uint8_t> chunk) {
        post([c = std::move(chunk)](SessionTaskContext& ctx) { ctx.push_output(c); });
    }
    void end(std::string reason) {
        post([r = std::move(reason)](SessionTaskContext& ctx) { ctx.end(r); });
    }
    // Waits until everything posted so far has run.
    void drain() {
        std::promise<void> done;
        auto f = done.get_future();
        post([&](SessionTaskContext&) { done.set_value(); });
        f.wait();
    }
    // Waits until the session has ended (its thread has finished).
    void join() {
        if (thread_.joinable()) thread_.join();
    }

    std::vector<std::vector<std::uint8_t>> inputs() {
        std::lock_guard lock(mutex_);
        return inputs_;
    }

private:
    void run(SessionTaskContext& ctx) {
        // The hook runs inside a sender's call (under the registry's map
        // lock): it only takes this leaf lock.
        ctx.commands().set_wakeup([this] {
            {
                std::lock_guard lock(mutex_);
                poked_ = true;
            }
            wake_.notify_all();
        });
        {
            // Commands sent before the hook was in place are already queued.
            std::lock_guard lock(mutex_);
            poked_ = true;
        }
        bool ended = false;
        while (!ended) {
            std::deque<Action> todo;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || poked_ || !actions_.empty(); });
                if (stopping_ && actions_.empty()) break;
                poked_ = false;
                todo.swap(actions_);
            }
            while (!ctx.ended())
                if (auto c = ctx.commands().try_recv()) handle(ctx, *c);
                else break;
            ended = ctx.ended();
            for (auto& a : todo) {
                if (ended) break;
                a(ctx);
                ended = ctx.ended();
            }
        }
        ctx.end(texts::kDisconnected);
    }

    void handle(SessionTaskContext& ctx, SessionCommand& c) {
        if (auto* in = std::get_if<cmd::Input>(&c)) {
            {
                std::lock_guard lock(mutex_);
                inputs_.push_back(in->bytes);
            }
            ctx.push_output(in->bytes);
        } else if (auto* br = std::get_if<cmd::Break>(&c)) {
            br->reply.send(std::string(texts::kBreakSent));
        } else if (std::holds_alternative<cmd::Close>(c)) {
            ctx.end(texts::kDisconnected);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Action> actions_;
    std::vector<std::vector<std::uint8_t>> inputs_;
    bool poked_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace qv::runtime::testing
