// Pure decisions of the run loop, on a clock the test chooses.
#include "runtime/session/session_loop.hpp"

#include <gtest/gtest.h>

using namespace qv::runtime;
using namespace std::chrono_literals;

TEST(KeepaliveStep, DueAtTheIntervalNeverAtAPromptAlwaysReArmed) {
    const auto t0 = std::chrono::steady_clock::time_point{} + 1h;  // the last input
    struct Case {
        const char* name;
        std::chrono::milliseconds since_input;
        bool busy;
        const char* screen;
        bool send;
        std::chrono::milliseconds next;  // after the last input
    } cases[] = {
        {"before the interval", 9999ms, false, "R1#", false, 10s},
        {"at the interval", 10s, false, "R1#", true, 20s},
        {"long idle", 95s, false, "R1#", true, 105s},
        {"pager prompt holds it", 10s, false, "line 1\r\n --More-- ", false, 11s},
        {"password prompt holds it", 12s, false, "Password: ", false, 13s},
        {"busy loop holds it", 10s, true, "R1#", false, 11s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto now = t0 + c.since_input;
        const auto step = keepalive_step(now, t0, 10s, c.busy, c.screen);
        EXPECT_EQ(step.send, c.send);
        EXPECT_EQ(step.next - t0, std::chrono::duration_cast<std::chrono::steady_clock::duration>(c.next));
        EXPECT_GT(step.next, now) << "a fired deadline never stays ready";
    }
}

TEST(SessionCheckCommand, FromThePresenceCommandOrTheVendor) {
    struct Case {
        const char* vendor;
        const char* presence;
        std::optional<std::string> command;
    } cases[] = {
        {"auto", "", "uname -s"},
        {"ios", "", "show version"},
        {"JunOS", "", R"(cli -c "show version | no-more")"},
        {"off", "", std::nullopt},
        {"off", "who", "who"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vendor);
        qv::ConnectRequest r;
        r.vendor = c.vendor;
        r.presenceCommand = c.presence;
        EXPECT_EQ(session_check_command(r), c.command);
    }
}

TEST(ReconnectDelay, DoublesFromTheFirstWaitUpToThirtySeconds) {
    struct Case {
        std::chrono::milliseconds first;
        std::uint32_t attempt;
        std::chrono::milliseconds wait;
    } cases[] = {
        {1s, 1, 1s},   {1s, 2, 2s},   {1s, 3, 4s},     {1s, 5, 16s},       {1s, 6, 30s},
        {1s, 100, 30s}, {1s, UINT32_MAX, 30s}, {50ms, 1, 50ms}, {50ms, 4, 400ms}, {0ms, 7, 0ms},
        {90s, 1, 30s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.first.count() << " ms, attempt " << c.attempt);
        EXPECT_EQ(reconnect_delay(c.first, c.attempt), c.wait);
    }
}
