#include "runtime/session/terminal_text.hpp"

#include "runtime/serial/serial_text.hpp"  // keep_last_bytes

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace qv::runtime;

TEST(TerminalText, CleanTable) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> outputs;  // one per push, then finish
    };
    const std::vector<Case> cases = {
        {"CR LF, CR CR LF and a lone CR each give one LF", {"a\r\nb\r\r\nc\rd"}, {"a\nb\nc\nd", ""}},
        {"NUL padding dropped", {std::string("x\0\0y", 4)}, {"xy", ""}},
        {"control sequence cut after ESC [ 3", {"red \x1b[3", "1mtext"}, {"red ", "text", ""}},
        {"ESC as the last byte is held", {"a\x1b", "[0mb"}, {"a", "b", ""}},
        {"window title vanishes whole", {"\x1b]0;router1\x07prompt#"}, {"prompt#", ""}},
        {"OSC ended by ESC backslash", {"\x1b]2;t\x1b\\ok"}, {"ok", ""}},
        {"OSC cut across chunks", {"\x1b]0;ti", "tle\x07z"}, {"", "z", ""}},
        {"ESC ( takes its designator (tput sgr0)", {"\x1b(B\x1b[mq"}, {"q", ""}},
        {"ESC ) ESC * ESC + and ESC # take theirs", {"a\x1b)0b\x1b*Ac\x1b+Bd\x1b#8e"}, {"abcde", ""}},
        {"designator cut across chunks", {"x\x1b(", "By"}, {"x", "y", ""}},
        {"a line end inside a designation still ends the line", {"a\x1b(\nb"}, {"a\nb", ""}},
        {"DCS and APC strings dropped", {"\x1bPq#0\x1b\\a\x1b_x\x07" "b"}, {"ab", ""}},
        {"a shell title before every prompt", {"\x1b]0;qv@host: ~\x07qv@host:~$ ls\r\n"}, {"qv@host:~$ ls\n", ""}},
        {"CR at the end, then LF", {"a\r", "\nb"}, {"a", "\nb", ""}},
        {"CR at the end, then another byte", {"a\r", "b"}, {"a", "\nb", ""}},
        {"CR at the end, then finish", {"a\r"}, {"a", "\n"}},
        {"CRs across chunks stay one break", {"a\r", "\r", "\r\nb"}, {"a", "", "\nb", ""}},
        {"unfinished sequence dropped by finish", {"a\x1b[12"}, {"a", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalCleaner cl;
        std::vector<std::string> got;
        for (const auto& ch : c.chunks) got.push_back(terminal_cleaner_push(cl, ch));
        got.push_back(terminal_cleaner_finish(cl));
        EXPECT_EQ(got, c.outputs);
        EXPECT_TRUE(cl.held.empty());
        EXPECT_FALSE(cl.held_cr);
    }
    EXPECT_EQ(terminal_clean_bytes("a\x1b[1;32mb\r"), "ab\n");
    // A title that never ends is held only so far; then its bytes are text.
    TerminalCleaner endless;
    std::string shown = terminal_cleaner_push(endless, "\x1b]0;");
    for (int i = 0; i < 100; ++i) shown += terminal_cleaner_push(endless, std::string(100, 't'));
    EXPECT_LE(endless.held.size(), 4096u + 100u);
    EXPECT_GT(shown.size(), 4000u);
    EXPECT_EQ(terminal_output_text("ok \xff\r\n"), "ok \xEF\xBF\xBD\n");
}

TEST(TerminalText, KeepLastBytes) {
    // "€" is E2 82 AC.
    struct Case {
        std::string text;
        std::size_t n;
        std::string want;
    };
    for (const auto& c : std::vector<Case>{
             {"abc\xE2\x82\xAC" "d", 3, "d"},   // cut lands on the last byte of the euro sign
             {"abc\xE2\x82\xAC" "d", 4, "\xE2\x82\xAC" "d"},
             {"abc\xE2\x82\xAC" "d", 2, "d"},
             {"abc", 3, "abc"},
             {"abc", 10, "abc"},
             {"abc", 0, ""},
         }) {
        SCOPED_TRACE(c.text + " " + std::to_string(c.n));
        std::string t = c.text;
        keep_last_bytes(t, c.n);
        EXPECT_EQ(t, c.want);
    }
}

TEST(TerminalText, TerminalTypes) {
    auto ok = [](std::string_view in) {
        auto r = parse_terminal_type(in);
        EXPECT_TRUE(r.ok());
        return r.ok() ? r->value_or("<none>") : std::string("<error>");
    };
    EXPECT_EQ(ok("  XTERM "), "xterm-256color");
    EXPECT_EQ(ok("xterm-256color"), "xterm-256color");
    EXPECT_EQ(ok("VT220"), "vt220");
    EXPECT_EQ(ok("vt100"), "vt100");
    EXPECT_EQ(ok("ansi"), "ansi");
    EXPECT_EQ(ok("  "), "<none>");
    auto bad = parse_terminal_type(" VT52 ");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, "Unknown terminal type \"vt52\". Use xterm-256color, vt100, vt220, or ansi.");

    struct Case {
        const char *profile, *settings, *want;
    };
    for (const auto& c : std::vector<Case>{
             {"", "vt220", "vt220"}, {" ", "", "xterm-256color"}, {"ansi", "vt220", "ansi"}, {"", "XTERM", "xterm-256color"}}) {
        SCOPED_TRACE(std::string(c.profile) + "|" + c.settings);
        auto r = default_terminal_type(c.profile, c.settings);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(*r, c.want);
    }
    auto err = default_terminal_type("", "dumb");
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.error().message, "Unknown terminal type \"dumb\". Use xterm-256color, vt100, vt220, or ansi.");
}

TEST(TerminalText, SerialDevicePaths) {
    struct Case {
        const char* target;
        bool serial;
    };
    for (const auto& c : std::vector<Case>{
             {"com12", true}, {" COM3 ", true}, {"/dev/ttyUSB0", true}, {"/dev/serial/by-id/usb-FTDI", true},
             {"/dev/cu.usbserial", true}, {"COM", false}, {"COMA", false}, {"COM1x", false}, {"/dev/sda", false},
             {"router1", false}, {"", false}}) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(serial_device_path_rule(c.target), c.serial);
    }
}
