// Safe paste: the plan, its checks and texts as tables; the task in a live
// Telnet session to the simulator (one paste per session, controls,
// approval, a session that closes under it).
#include <thread>

#include "peers/peer_process.hpp"
#include "runtime/session/safe_paste.hpp"
#include "runtime/session_driver.hpp"

using namespace qv;
using namespace qv::runtime;
using namespace qv::runtime::testing;
using namespace std::chrono_literals;

TEST(SafePastePlan, DefaultsPatternsAndDryRun) {
    auto p = plan_safe_paste("one line", Protocol::Serial, {});
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->lines.size(), 1u);
    EXPECT_EQ(p->line_delay_ms, 100u);
    EXPECT_EQ(p->char_delay_ms, 1u);
    EXPECT_EQ(p->line_ending, "\r");
    // The two "Error:" forms fall away as duplicates of "error:".
    EXPECT_EQ(p->error_patterns, (std::vector<std::string>{"% Invalid input", "% Incomplete command",
                                                            "% Ambiguous command", "% Unknown command", "syntax error",
                                                            "error:", "unknown command", "failure:", "% Error",
                                                            "% Invalid command"}));
    EXPECT_EQ(plan_safe_paste("", Protocol::Ssh, {}).error().message, "The paste is empty.");
    PasteOptions bad;
    bad.prompt = "(";
    EXPECT_EQ(plan_safe_paste("x", Protocol::Ssh, bad).error().message.rfind(
                  "Prompt pattern is not a valid regular expression: ", 0),
              0u);
    PasteOptions off;
    off.verify_echo = false;
    off.wait_for_prompt = false;
    off.char_delay_ms = 5;
    EXPECT_EQ(paste_plan_summary("a\r\nb\n", Protocol::Telnet, off)->message,
              "2 lines \u00b7 Telnet \u00b7 20 ms between lines \u00b7 5 ms between characters \u00b7 device errors "
              "still stop the paste");
}

TEST(SafePastePlan, ActionsReportsAndOptions) {
    auto p = *plan_safe_paste("a\nb\n", Protocol::Ssh, {});
    EXPECT_EQ(apply_paste_action(p, PasteAction::Resume).error().message, "The paste is not paused.");
    p.current = 1;
    p.lines[0].state = "applied";
    p.lines[1].state = "failed";
    p.status = PasteStatus::Paused;
    p.pause = PausePoint{"cli-error", "", "x"};
    EXPECT_EQ(safe_paste_report(p).message, "Paused at line 2. The device reported an error.");
    ASSERT_TRUE(apply_paste_action(p, PasteAction::SkipLine).ok());
    EXPECT_EQ(p.status, PasteStatus::Completed) << "skipping the last line completes the paste";
    const auto r = safe_paste_report(p);
    EXPECT_EQ(r.message, "Safe paste finished. 1 applied, 1 skipped, 0 remaining.");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(*parse_paste_action("  Skip-Line "), PasteAction::SkipLine);
    EXPECT_EQ(*parse_paste_action("STOP"), PasteAction::Abort);
    EXPECT_EQ(parse_paste_action("later").error().message, "Action must be resume, skip, or abort.");

    auto o = safe_paste_options_from_json(json::parse(R"({"timeout_ms":0,"lineDelayMs":"+7","verifyEcho":false,
        "errorPatterns":[" boom ",""],"vendor":""})").value());
    ASSERT_TRUE(o.ok());
    EXPECT_EQ(o->timeout, std::chrono::milliseconds(1));
    EXPECT_EQ(o->line_delay_ms, 7u);
    EXPECT_EQ(o->verify_echo, false);
    EXPECT_EQ(o->error_patterns, std::vector<std::string>{"boom"});
    EXPECT_FALSE(o->vendor);
    EXPECT_EQ(safe_paste_options_from_json(json::parse(R"({"timeoutMs":500000})").value())->timeout,
              std::chrono::milliseconds(120000));
    EXPECT_EQ(safe_paste_options_from_json(json::parse("[1]").value()).error().message, "Send a JSON object.");
}

TEST(SafePastePlan, Checks) {
    EXPECT_TRUE(echo_seen("R1(config)#hostname X\r\nR1(config)#", "hostname X"));
    EXPECT_TRUE(echo_seen("", "   "));
    EXPECT_FALSE(echo_seen("xhostname X\r\n", "hostname X"));
    EXPECT_TRUE(prompt_seen("hostname X\r\nX(config)#", nullptr));
    auto hit = device_error_hit("x\r\n% Invalid input detected at '^' marker.\r\n", {"% Invalid input"});
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->pattern, "% Invalid input");
    EXPECT_TRUE(at_credential_prompt("enable\r\nPassword: "));
    EXPECT_EQ(output_excerpt(std::string(500, 'a')), std::string(400, 'a') + "\u2026");
    SafePasteReport paused;
    paused.status = "paused";
    paused.line = 3;
    paused.total = 9;
    paused.text = "conf";
    paused.applied = 2;
    paused.remaining = 7;
    EXPECT_EQ(safe_paste_pause_prompt(paused),
              "Paused at line 3 of 9: conf\nApplied 2, remaining 7.\n[R]esume, [S]kip line, [A]bort: ");
}

namespace {

class SafePasteSession : public SessionDriverTest {
protected:
    void SetUp() override {
        SessionDriverTest::SetUp();
        dev_ = qv::test::PeerProcess::start({"devsim", "--mode", "ios", "--privileged"});
    }
    std::string open_device() {
        ConnectRequest r = telnet_profile(dev_.port());
        r.autoReconnect = false;
        std::string id = open_ok(r);
        wait_output(id, "R1#");
        return id;
    }
    qv::test::PeerProcess dev_;
};

}  // namespace

TEST_F(SafePasteSession, OnePastePerSessionControlsAndApproval) {
    QV_REQUIRE_PEER(dev_);
    const std::string id = open_device();
    SafePasteRequest req;
    req.text = "configure terminal\nbogus one\ndescription after\nend\n";
    auto first = run_safe_paste(rt(), id, req);
    ASSERT_TRUE(first.ok()) << first.error().message;
    EXPECT_EQ(first->status, "paused");
    EXPECT_EQ(first->line, 2u);
    EXPECT_EQ(first->reason, "cli-error");
    EXPECT_EQ(run_safe_paste(rt(), id, req).error().message, "A safe paste is already running on this session.");
    auto skipped = control_safe_paste(rt(), id, PasteAction::SkipLine);
    ASSERT_TRUE(skipped.ok()) << skipped.error().message;
    EXPECT_EQ(skipped->status, "completed");
    EXPECT_EQ(skipped->applied, 3u);
    EXPECT_EQ(control_safe_paste(rt(), id, PasteAction::Resume).error().message,
              "That safe paste has already finished.");

    // An agent's paste that changes the device waits for a person; nobody is there.
    rt().set_approval_mode(1);
    SafePasteRequest agent;
    agent.text = "configure terminal\nhostname X\n";
    agent.needs_approval = true;
    auto refused = run_safe_paste(rt(), id, agent);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, SessionRuntime::kAgentWriteRefusedCode);
    EXPECT_NE(refused.error().message.find("safe paste (2 lines), 2 that may change the device:"), std::string::npos)
        << refused.error().message;
    agent.text = "show clock\n";
    auto read_only = run_safe_paste(rt(), id, agent);
    ASSERT_TRUE(read_only.ok()) << "a read-only paste is not asked about";
    EXPECT_EQ(read_only->status, "completed");
}

TEST_F(SafePasteSession, ASessionThatClosesUnderThePasteEndsIt) {
    QV_REQUIRE_PEER(dev_);
    const std::string id = open_device();
    SafePasteRequest req;
    req.text = "configure terminal\nbogus one\nend\n";
    ASSERT_EQ(run_safe_paste(rt(), id, req)->status, "paused");
    std::thread closer([&] {
        std::this_thread::sleep_for(100ms);
        (void)rt().close_session(id);
    });
    // Aborted by the close, whatever the control races with.
    auto r = control_safe_paste(rt(), id, PasteAction::Resume);
    closer.join();
    if (r.ok()) {
        EXPECT_NE(r->status, "running");
    }
    auto last = current_safe_paste_report(rt(), id);
    ASSERT_TRUE(last.ok());
    EXPECT_TRUE(wait_until([&] { return current_safe_paste_report(rt(), id)->status == "aborted"; }, 5s))
        << current_safe_paste_report(rt(), id)->status;
}
