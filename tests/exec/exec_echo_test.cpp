// The engine's reading of replies: a command's echo when the session masks or drops a
// secret inside it, rendering read by read, and bytes lost before a read.
#include <gtest/gtest.h>

#include <utility>

#include "exec/exec_engine.hpp"
#include "exec/prompt_detect.hpp"

namespace qv::exec {
namespace {

TEST(EchoOnScreen, TakesTheFormTheScreenHolds) {
    const std::string typed = "show run | include plover9";
    const std::vector<std::string> forms = {"show run | include <redacted>", "show run | include "};
    struct Case {
        const char* screen;
        std::string want;
    } cases[] = {
        {"R1#show run | include plover9\n% Invalid input\nR1#", typed},     // read before the secret was known
        {"R1#show run | include <redacted>\n% Invalid input\nR1#", forms[0]},  // masked as read
        {"R1#show run | include \n% Invalid input\nR1#", forms[1]},           // a typed password's echo dropped
        {"R1#", typed},                                                       // no echo yet: the typed form
    };
    for (const auto& c : cases) EXPECT_EQ(echo_on_screen(c.screen, typed, forms), c.want) << c.screen;
    // A command holding no secret has no other forms.
    EXPECT_EQ(echo_on_screen("R1#show clock", "show clock", {}), "show clock");
}

// Rendering read by read, keeping the finished lines, gives the screen a
// whole render gives, wherever the reads cut the text.
TEST(RunBuffer, RenderingReadByReadMatchesOneRender) {
    const std::string raw = std::string("R1#show log\r\nabc\rdef\n--More--\r        \rline two\r\n") +
                            "ab\x1b[Kc\r\r\nx\x1b]0;ti\ntle\x07y\r\n\xC3\xA9\x08q\n\x1b[2\nKz\r\n" +
                            "tail\r   \r\nR1#";
    for (std::size_t piece : {1u, 2u, 3u, 5u, 7u, 64u}) {
        RunBuffer buf;
        for (std::size_t at = 0; at < raw.size(); at += piece) {
            buf.append(std::string_view(raw).substr(at, piece));
            buf.render();
            ASSERT_EQ(buf.screen, render_screen_text(buf.raw)) << "piece " << piece << " at " << at;
        }
        EXPECT_TRUE(buf.screen_holds("show log"));
        EXPECT_TRUE(buf.screen_holds("line two"));
        EXPECT_FALSE(buf.screen_holds("line three"));
    }
}

// A device at "R1#" that answers each command with `reply` and its prompt;
// `lost` bytes are reported dropped on the first read of a reply.
class ScriptedSession final : public ExecSession {
public:
    ScriptedSession(std::string reply, std::uint64_t lost) : reply_(std::move(reply)), lost_(lost) {}
    Result<std::string> read_new() override { return std::exchange(pending_, {}); }
    std::uint64_t take_lost_bytes() override { return pending_lost_ ? std::exchange(lost_, 0) : 0; }
    Status send(std::string_view bytes) override {
        if (bytes.empty() || bytes.back() != '\r') return {};
        pending_ = std::string(bytes.substr(0, bytes.size() - 1)) + "\r\n" + reply_ + "\r\nR1#";
        pending_lost_ = true;
        return {};
    }
    Status send_break(std::uint32_t) override { return {}; }
    void wait_output(std::chrono::milliseconds) override {}
    bool is_serial() const override { return false; }

private:
    std::string reply_, pending_;
    std::uint64_t lost_;
    bool pending_lost_ = false;
};

TEST(RunReport, BytesLostBeforeTheRunReadThemFailTheCommandWithTheirCount) {
    ExecRequest req;
    req.steps.push_back(ScriptStep{ScriptStep::Text{"show log"}});
    req.vendor = "ios";
    req.clock_step_ms = 15;
    for (std::uint64_t lost : {0u, 4096u}) {
        ScriptedSession session("line 1\r\nline 9", lost);
        auto report = run_exec_commands("R1#", req, session);
        ASSERT_TRUE(report) << report.error().message;
        ASSERT_EQ(report->commands.size(), 1u);
        const auto& c = report->commands[0];
        EXPECT_EQ(c.output, "line 1\nline 9");
        EXPECT_EQ(c.ok, lost == 0);
        EXPECT_EQ(report->ok, lost == 0);
        if (lost != 0) {
            EXPECT_EQ(c.matched_error.value_or(""),
                      "4096 bytes of this reply were lost before the run could read them; the output is incomplete.");
        }
    }
}

}  // namespace
}  // namespace qv::exec
