// The bounded pool: how much it takes, what its threads are called, and
// that a drain or its end leaves no thread of it behind.
#include "base/worker_pool.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/proc_threads.hpp"

using namespace std::chrono_literals;
using qv::WorkerPool;

namespace {

// Holds every job that waits on it until opened.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int waiting = 0;
    void wait() {
        std::unique_lock l(m);
        ++waiting;
        cv.notify_all();
        cv.wait(l, [&] { return open; });
    }
    bool wait_for_waiters(int n) {
        std::unique_lock l(m);
        return cv.wait_for(l, 5s, [&] { return waiting >= n; });
    }
    void release() {
        std::lock_guard l(m);
        open = true;
        cv.notify_all();
    }
};

}  // namespace

TEST(WorkerPool, TakesThreadsThenQueueThenRefusesAndADrainJoinsEveryThread) {
    WorkerPool pool({"qv-test-bound", 3, 2, 30s});
    auto gate = std::make_shared<Gate>();
    std::atomic<int> ran{0};
    auto job = [gate, &ran] {
        gate->wait();
        ++ran;
    };
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(pool.post(job)) << i;
    ASSERT_TRUE(gate->wait_for_waiters(3));
    EXPECT_EQ(pool.threads(), 3u);
    EXPECT_EQ(pool.busy(), 5u);
    EXPECT_FALSE(pool.post(job)) << "three running and two queued is full";
    EXPECT_EQ(qv::test::threads_named("qv-test-bound"), 3);
    EXPECT_FALSE(pool.drain(std::chrono::steady_clock::now() + 50ms)) << "jobs still wait";

    gate->release();
    EXPECT_TRUE(pool.drain(std::chrono::steady_clock::now() + 5s));
    EXPECT_EQ(ran.load(), 5) << "queued jobs run before the drain ends";
    EXPECT_EQ(pool.threads(), 0u);
    EXPECT_EQ(qv::test::threads_named_settled("qv-test-bound", 0), 0);

    // Drained is not closed: the next job gets a thread again.
    std::promise<std::string> name;
    EXPECT_TRUE(pool.post([&name] {
        char buf[16] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name.set_value(buf);
    }));
    EXPECT_EQ(name.get_future().get(), "qv-test-bound");
}

TEST(WorkerPool, IdleThreadsAreReusedAndLeaveAfterTheirIdleTime) {
    WorkerPool pool({"qv-test-idle", 4, 0, 200ms});
    for (int round = 0; round < 3; ++round) {
        std::promise<void> done;
        ASSERT_TRUE(pool.post([&done] { done.set_value(); }));
        done.get_future().get();
        // Its thread counts as busy until the job has returned.
        for (int i = 0; i < 100 && pool.busy() > 0; ++i) std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(pool.threads(), 1u) << "one job at a time needs one thread";
    for (int i = 0; i < 100 && pool.threads() > 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(pool.threads(), 0u);
    // The one that left is joined by the next post.
    std::promise<void> done;
    ASSERT_TRUE(pool.post([&done] { done.set_value(); }));
    done.get_future().get();
    EXPECT_EQ(qv::test::threads_named_settled("qv-test-idle", 1), 1);
}

TEST(WorkerPool, EndingThePoolJoinsIdleThreadsAndLeavesAStuckJobItsState) {
    auto gate = std::make_shared<Gate>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    {
        WorkerPool pool({"qv-test-end", 1, 4, 30s});
        std::promise<void> quick;
        ASSERT_TRUE(pool.post([&quick] { quick.set_value(); }));
        quick.get_future().get();
        ASSERT_TRUE(pool.post([gate, finished] {
            gate->wait();
            finished->store(true);
        }));
        ASSERT_TRUE(gate->wait_for_waiters(1));
        // A queued job that never started is dropped with the pool.
        ASSERT_TRUE(pool.post([finished] { finished->store(false); }));
        // The pool goes here while one job is still inside.
    }
    EXPECT_EQ(qv::test::threads_named("qv-test-end"), 1) << "only the stuck job's thread is left";
    gate->release();
    for (int i = 0; i < 250 && qv::test::threads_named("qv-test-end") > 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(finished->load()) << "the stuck job ended, and the queued one never ran";
    EXPECT_EQ(qv::test::threads_named("qv-test-end"), 0);
}
