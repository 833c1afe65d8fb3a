// The line pacer as a state record, and its timed driver with a hand-moved
// clock.
#include "runtime/typing/pacer.hpp"

#include <gtest/gtest.h>

using namespace qv::runtime;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> queue(const LinePacer& p) { return {p.send_queue.begin(), p.send_queue.end()}; }

}  // namespace

TEST(LinePacer, InputSplitsAtTheLastLineBreak) {
    struct Case { const char* name; std::vector<std::string> chunks; bool end; std::vector<std::string> queued; std::string partial; };
    const Case cases[] = {
        {"second line waits for the end", {"show clock\nshow ver"}, false, {"show clock"}, "show ver"},
        {"end adds the held line", {"show clock\nshow ver"}, true, {"show clock", "show ver"}, ""},
        {"CR LF leaves nothing held", {"a\r\n"}, true, {"a"}, ""},
        {"CR LF split over chunks", {"a\r", "\nb\r\n"}, true, {"a", "b"}, ""},
        {"blank line in the middle stays", {"a\n\nb\n"}, false, {"a", "", "b"}, ""},
        {"no break yet", {"sho", "w"}, false, {}, "show"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinePacer p = new_line_pacer(true, true);
        for (const auto& ch : c.chunks) line_pacer_push_input(p, ch);
        if (c.end) line_pacer_end_input(p);
        EXPECT_EQ(queue(p), c.queued);
        EXPECT_EQ(p.partial_input, c.partial);
        EXPECT_EQ(p.input_open, !c.end);
    }
}

TEST(LinePacer, FirstLineWaitsForThePromptAndEachLineForItsAnswer) {
    LinePacer p = new_line_pacer(true, true);
    line_pacer_push_input(p, "show clock\nshow ver\n");
    line_pacer_end_input(p);
    EXPECT_FALSE(line_pacer_next_line(p));  // gate: no prompt yet
    EXPECT_FALSE(line_pacer_push_output(p, "Welcome\r\nR1"));
    EXPECT_FALSE(line_pacer_next_line(p));
    EXPECT_FALSE(line_pacer_push_output(p, "#"));  // not waiting yet: no answer to report
    EXPECT_EQ(line_pacer_next_line(p), "show clock");
    EXPECT_TRUE(p.waiting);
    EXPECT_FALSE(line_pacer_next_line(p));  // one line at a time
    EXPECT_FALSE(line_pacer_push_output(p, "show clock\r\n*10:00:00 UTC\r\n"));
    EXPECT_TRUE(line_pacer_push_output(p, "R1#"));  // only the chunk that completes the prompt
    EXPECT_FALSE(line_pacer_push_output(p, " "));
    EXPECT_FALSE(line_pacer_is_idle(p));
    EXPECT_EQ(line_pacer_next_line(p), "show ver");
    EXPECT_FALSE(line_pacer_is_idle(p));
    EXPECT_FALSE(line_pacer_push_output(p, "show ver\r\nPassword:"));  // a question is not the prompt
    EXPECT_TRUE(line_pacer_push_output(p, "\r\nR1#"));
    EXPECT_TRUE(line_pacer_is_idle(p));
}

TEST(LinePacer, PagingOffOncePerPromptKind) {
    struct Case {
        const char* name;
        std::vector<std::string> outputs;
        std::vector<std::string> queued;
        std::string vendor = "auto";
    };
    const Case cases[] = {
        {"host prompt", {"R1#", "\r\nR1#"}, {"terminal length 0", "show ver"}},
        {"user-at-host prompt", {"{master:0}\r\nuser@r1> ", "\r\nuser@r1> "},
         {"set cli screen-length 0", "set cli screen-width 0", "show ver"}},
        {"user-at-host with #", {"admin@fw#"}, {"set cli screen-length 0", "set cli screen-width 0", "show ver"}},
        // Unix shells have no pager to turn off.
        {"bash user-at-host prompt", {"qv@host:~$ "}, {"show ver"}},
        {"bash prompt without a host", {"bash-5.2$ "}, {"show ver"}},
        {"root shell", {"root@vm:/etc# "}, {"show ver"}},
        {"junos shell", {"% "}, {"show ver"}},
        {"first prompt decides: a shell, then a router", {"qv@host:~$ ", "\r\nR1#"}, {"show ver"}},
        {"ios-xr prompt", {"RP/0/CPU0:core1#"}, {"terminal length 0", "show ver"}},
        {"huawei prompt", {"<HUAWEI>"}, {"screen-length 0 temporary", "show ver"}},
        {"banner names the family", {"Arista Networks EOS\r\nsw1>"}, {"terminal length 0", "show ver"}},
        {"banner names a family without a pager command", {"MikroTik RouterOS\r\nr1>"}, {"show ver"}},
        {"login question", {"Username: "}, {"show ver"}},
        // A vendor the profile names decides, whatever the prompt.
        {"--vendor linux at a router", {"R1#"}, {"show ver"}, "linux"},
        {"--vendor ios at a shell", {"qv@host:~$ "}, {"terminal length 0", "show ver"}, "ios"},
        {"--vendor asa", {"fw1#"}, {"terminal pager 0", "show ver"}, "cisco-asa"},
        {"--vendor junos", {"R1>"}, {"set cli screen-length 0", "set cli screen-width 0", "show ver"}, "Juniper"},
        {"--vendor naming no profile", {"R1#"}, {"show ver"}, "nosuch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinePacer p = new_line_pacer(true, true, c.vendor);
        line_pacer_push_input(p, "show ver\n");
        for (const auto& out : c.outputs) {
            line_pacer_push_output(p, out);
            line_pacer_queue_paging_off(p);
            disable_paging_lines(p);
        }
        EXPECT_EQ(queue(p), c.queued);
    }
}

TEST(LinePacer, PagingRulesWaitForNoPromptWaitAndNeverRepeat) {
    LinePacer p = new_line_pacer(true, true);
    line_pacer_push_output(p, "user@r1> ");
    EXPECT_TRUE(disable_paging_lines(p));
    EXPECT_FALSE(disable_paging_lines(p));
    EXPECT_FALSE(line_pacer_queue_paging_off(p));  // never after the "set cli" pair
    line_pacer_push_output(p, "\r\nR1#");
    EXPECT_FALSE(line_pacer_queue_paging_off(p));

    LinePacer q = new_line_pacer(true, false);
    line_pacer_push_input(q, "x\n");
    ASSERT_EQ(line_pacer_next_line(q), "x");  // no gate: taken at once
    line_pacer_push_output(q, "R1#");
    EXPECT_TRUE(q.waiting == false);
    q.waiting = true;
    EXPECT_FALSE(line_pacer_queue_paging_off(q));  // a wait runs
}

TEST(LinePacer, DisabledAnswersNothing) {
    LinePacer p = new_line_pacer(false, false);
    line_pacer_push_input(p, "a\n");
    line_pacer_end_input(p);
    line_pacer_push_output(p, "R1#");
    EXPECT_FALSE(line_pacer_queue_paging_off(p));
    EXPECT_FALSE(disable_paging_lines(p));
    EXPECT_FALSE(line_pacer_next_line(p));
    EXPECT_FALSE(line_pacer_is_idle(p));
}

// A long answer keeps only the tail, and the prompt after it still counts.
TEST(LinePacer, LongAnswersKeepABoundedTail) {
    LinePacer p = new_line_pacer(true, false);
    line_pacer_push_input(p, "show run\n");
    ASSERT_TRUE(line_pacer_next_line(p));
    const std::string line(100, 'x');
    bool ready = false;
    for (int i = 0; i < 600; ++i) ready |= line_pacer_push_output(p, line + "\r\n");
    EXPECT_FALSE(ready);
    EXPECT_LE(p.output.size(), 2 * kPacerOutputWindow);
    EXPECT_TRUE(line_pacer_push_output(p, "R1#"));
    EXPECT_EQ(p.output_total(), 600u * 102 + 3);
}

