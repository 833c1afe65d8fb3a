#include "base/background_threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qv {
namespace {

using namespace std::chrono_literals;

TEST(BackgroundThreads, TheEndWaitsForADetachedThreadUntilItIsDone) {
    ASSERT_TRUE(wait_background_threads(0ms));
    std::atomic<bool> go{false};
    std::atomic<bool> finished{false};
    // The ticket is taken before the thread starts: a wait right after the
    // start sees it even when the thread has not run a step yet.
    std::thread([&, ticket = BackgroundTicket()]() mutable {
        while (!go.load()) std::this_thread::yield();
        finished = true;
        ticket.release();
    }).detach();
    EXPECT_FALSE(wait_background_threads(20ms)) << "a thread still at work is not waited past";
    go = true;
    EXPECT_TRUE(wait_background_threads(10s));
    EXPECT_TRUE(finished.load());
}

TEST(BackgroundThreads, AMovedTicketCountsOnceAndAReleaseIsFinal) {
    {
        BackgroundTicket a;
        BackgroundTicket b(std::move(a));
        EXPECT_FALSE(wait_background_threads(0ms));
        b.release();
        EXPECT_TRUE(wait_background_threads(0ms)) << "the moved-from ticket holds nothing";
        b.release();
        EXPECT_TRUE(wait_background_threads(0ms));
    }
    EXPECT_TRUE(wait_background_threads(0ms)) << "a released ticket is not released again at its end";
}

}  // namespace
}  // namespace qv
