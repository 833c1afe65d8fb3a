#include "runtime/typing/pace.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace qv::runtime;
using qv::Protocol;

TEST(Pace, SplitLines) {
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    };
    for (const auto& c : std::vector<Case>{
             {"", {}}, {"a", {"a"}}, {"a\r\nb\nc\rd", {"a", "b", "c", "d"}}, {"a\n\n\n", {"a"}},
             {"a\n\nb\n", {"a", "", "b"}}, {"\n\n", {}}, {"a\r\r\nb", {"a", "", "b"}}, {"\nx", {"", "x"}}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(split_lines(c.text), c.lines);
    }
    EXPECT_FALSE(multiline_parts("one line\r").has_value());
    EXPECT_FALSE(multiline_parts("no break").has_value());
    EXPECT_EQ(multiline_parts("a\nb").value(), (std::vector<std::string>{"a", "b"}));
}

TEST(Pace, SessionLineEndings) {
    EXPECT_EQ(session_line_ending(Protocol::Telnet), "\r\n");
    EXPECT_EQ(session_line_ending(Protocol::Ssh), "\r");
    EXPECT_EQ(session_line_ending(Protocol::Serial), "\r");
    struct Case {
        const char *text, *ending, *want;
    };
    for (const auto& c : std::vector<Case>{
             {"a\n\n\n", "\r\n", "a\r\n"}, {"a\nb", "\r\n", "a\r\nb"}, {"", "\r\n", ""}, {"plain", "\r", "plain"},
             {"a\r\nb\rc\n", "\r", "a\rb\rc\r"}, {"a\n\nb", "\r\n", "a\r\n\r\nb"}, {"\n", "\r\n", "\r\n"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(with_session_line_endings(c.text, c.ending), c.want);
    }
}

TEST(Pace, NeedsPacedSend) {
    struct Case {
        const char* name;
        const char* text;
        PaceOptions o;
        bool paced;
    };
    for (const auto& c : std::vector<Case>{
             {"one line ending in CR, line delay only", "show ver\r", {100, 0, false}, false},
             {"two lines, line delay", "a\nb", {100, 0, false}, true},
             {"two lines, no delays", "a\nb", {0, 0, false}, false},
             {"character delay, no break", "abc", {0, 5, false}, true},
             {"echo waiting, no break", "abc", {0, 0, true}, false},
             {"echo waiting, one line with break", "abc\r", {0, 0, true}, true},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(needs_paced_send(c.text, c.o), c.paced);
    }
    EXPECT_EQ(pace_options(Protocol::Serial, std::nullopt, std::nullopt, false).line_delay_ms, 100u);
    EXPECT_EQ(pace_options(Protocol::Telnet, std::nullopt, std::nullopt, false).line_delay_ms, 0u);
    EXPECT_EQ(pace_options(Protocol::Serial, 0, 3, true).line_delay_ms, 0u);
}
