#include "base/one_shot.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

using namespace qv;

// A receiver that waits on an executor learns of the value, or of a sender
// that went without one, from its hook alone; try_recv() then answers.
TEST(OneShot, WakeupRunsOnceForTheValueOrForASenderThatWent) {
    struct Case {
        bool send;
        RecvStatus expect;
    };
    for (const Case c : {Case{true, RecvStatus::Ready}, Case{false, RecvStatus::Closed}}) {
        auto [tx, rx] = one_shot<int>();
        std::atomic<int> woken{0};
        rx.set_wakeup([&] { ++woken; });
        int out = 0;
        EXPECT_EQ(rx.try_recv(out), RecvStatus::TimedOut);
        std::thread([c, tx = std::move(tx)]() mutable {
            if (c.send) (void)tx.send(7);
        }).join();
        EXPECT_EQ(woken.load(), 1);
        EXPECT_EQ(rx.try_recv(out), c.expect);
        if (c.send) {
            EXPECT_EQ(out, 7);
        }
    }
}

TEST(OneShot, AClosedReceiverIsNotWokenAndTheSendAnswersFalse) {
    auto [tx, rx] = one_shot<int>();
    std::atomic<int> woken{0};
    rx.set_wakeup([&] { ++woken; });
    rx.close();
    EXPECT_FALSE(tx.send(1));
    EXPECT_EQ(woken.load(), 0);
}
