// The connect line pacer: lines wait for the prompt, the paging commands go
// in front once, and idle means nothing left and the device at its prompt.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/connect_pacer.hpp"

namespace qv::cli {
namespace {

std::vector<std::string> queued(const ConnectPacer& p) { return {p.queue.begin(), p.queue.end()}; }

TEST(ConnectPacer, LineEndings) {
    ConnectPacer p;
    pacer_push_input(p, "a\r\nb\rc\nd\n\ne");
    EXPECT_EQ(queued(p), (std::vector<std::string>{"a", "b", "c", "d", ""}));
    EXPECT_EQ(p.partial, "e");
    pacer_end_input(p);
    EXPECT_EQ(queued(p), (std::vector<std::string>{"a", "b", "c", "d", "", "e"}));
    EXPECT_TRUE(p.input_ended);
}

TEST(ConnectPacer, EachLineWaitsForThePrompt) {
    ConnectPacer p;
    p.enabled = true;
    pacer_push_input(p, "show clock\nexit\n");
    pacer_end_input(p);
    EXPECT_EQ(pacer_next_line(p), std::nullopt);  // no prompt yet
    pacer_push_output(p, "Welcome\r\n");
    EXPECT_EQ(pacer_next_line(p), std::nullopt);
    EXPECT_FALSE(pacer_push_output(p, "qv@host:~$ "));
    EXPECT_EQ(pacer_next_line(p), "show clock");
    EXPECT_EQ(pacer_next_line(p), std::nullopt);  // waiting for the reply
    EXPECT_FALSE(pacer_push_output(p, "show clock\r\n12:00\r\n"));
    EXPECT_FALSE(pacer_is_idle(p));
    EXPECT_TRUE(pacer_push_output(p, "qv@host:~$ "));
    EXPECT_EQ(pacer_next_line(p), "exit");
    EXPECT_FALSE(pacer_is_idle(p));
    pacer_push_output(p, "exit\r\nqv@host:~$ ");
    EXPECT_TRUE(pacer_is_idle(p));
}

TEST(ConnectPacer, PagingOffOncePerDevicePrompt) {
    struct Case {
        const char* name;
        const char* prompt;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"ios", "R1#", {"terminal length 0", "terminal width 0", "show ver"}},
        {"user at host", "qv@host:~$ ", {"show ver"}},
        {"junos", "user@r1> ", {"show ver"}},
        {"not a prompt", "Password: ", {"show ver"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectPacer p;
        p.enabled = true;
        pacer_push_input(p, "show ver\n");
        pacer_push_output(p, c.prompt);
        pacer_queue_paging_off(p);
        pacer_queue_paging_off(p);
        EXPECT_EQ(queued(p), c.want);
    }
    ConnectPacer off;
    pacer_push_output(off, "R1#");
    EXPECT_FALSE(pacer_queue_paging_off(off));  // pacing off
}

}  // namespace
}  // namespace qv::cli
