#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "runtime/fake_session_task.hpp"
#include "runtime/registry_fixture.hpp"
#include "runtime/session/agent_policy_load.hpp"
#include "runtime/session/registry_texts.hpp"
#include "runtime/session/write_approval.hpp"

using namespace qv::runtime;
using namespace qv::runtime::testing;
using namespace std::chrono_literals;

namespace {

class AgentWrites : public RegistryTest {
protected:
    // The program log's lines without their time stamps.
    std::vector<std::string> log_messages() {
        std::vector<std::string> out;
        std::string log = program_log();
        if (log.rfind("\xEF\xBB\xBF", 0) == 0) log.erase(0, 3);
        std::size_t from = 0;
        for (std::size_t at; (at = log.find('\n', from)) != std::string::npos; from = at + 1)
            out.push_back(log.substr(from + 20, at - from - 20));  // "YYYY-MM-DD HH:MM:SS "
        return out;
    }
};

}  // namespace

TEST_F(AgentWrites, PromptsAndApprovalsAreAnsweredAtMostOnce) {
    EXPECT_EQ(qv::ssh::texts::kSignInPromptClosed.size(), 39u);
    EXPECT_EQ(texts::kApprovalClosed.size(), 41u);
    auto prompts = rt().sign_in_prompts();

    // Answered twice: the second finds the prompt gone.
    auto [pid, answers] = prompts->register_prompt();
    EXPECT_TRUE(rt().answer_sign_in_prompt(pid, {"admin", "secret"}).ok());
    EXPECT_EQ(rt().answer_sign_in_prompt(pid, {"again"}).error().message, qv::ssh::texts::kSignInPromptClosed);
    qv::ssh::SignInAnswers got;
    ASSERT_EQ(answers.recv(got), qv::RecvStatus::Ready);
    EXPECT_EQ(got, (qv::ssh::SignInAnswers{"admin", "secret"}));
    EXPECT_EQ(prompts->pending(), 0u);

    // The connection gave up but had not yet removed its entry.
    auto [pid2, gone] = prompts->register_prompt();
    gone.close();
    EXPECT_EQ(rt().answer_sign_in_prompt(pid2, {"x"}).error().message, qv::ssh::texts::kConnectionStoppedWaiting);
    EXPECT_EQ(rt().answer_sign_in_prompt("never-made", {}).error().message, qv::ssh::texts::kSignInPromptClosed);

    auto [aid, decision] = rt().register_write_approval();
    EXPECT_TRUE(rt().answer_approval_request(aid, true).ok());
    EXPECT_EQ(rt().answer_approval_request(aid, false).error().message, texts::kApprovalClosed);
    bool allow = false;
    ASSERT_EQ(decision.recv(allow), qv::RecvStatus::Ready);
    EXPECT_TRUE(allow);
    auto [aid2, left] = rt().register_write_approval();
    left.close();
    EXPECT_EQ(rt().answer_approval_request(aid2, true).error().message, texts::kAgentStoppedWaiting);
}

TEST_F(AgentWrites, HostsInSettingsArePreApprovedIgnoringCaseAndSpaces) {
    write_settings("\xEF\xBB\xBF{\"agentWriteHosts\": [\" core1.lab \", \"\", \"edge\"]}");
    struct Case {
        const char* host;
        bool preapproved;
    } cases[] = {
        {"  CORE1.Lab\t", true}, {"core1.lab", true}, {"EDGE", true},
        {"core1.lab.example", false}, {"core", false}, {"", false}, {"  ", false},  // a blank entry names no host
        {"edge2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(rt().agent_write_preapproved("s1", c.host), c.preapproved);
    }
    write_settings("{not json");
    EXPECT_FALSE(rt().agent_write_preapproved("s1", "core1.lab")) << "an unreadable file names no host";

    rt().add_preapproved_session("s1");
    EXPECT_TRUE(rt().agent_write_preapproved("s1", "anything"));
    EXPECT_FALSE(rt().agent_write_preapproved("s2", "anything"));
    rt().set_allow_all_agent_writes(true);
    EXPECT_TRUE(rt().agent_write_preapproved("s2", "anything"));
}

TEST_F(AgentWrites, ClosingASessionDropsItsPreApprovalAndPartialLineAndAbortsItsPaste) {
    FakeSessionTask task;
    const std::string id = start_live_session(shared_rt(), qv::ConnectRequest{}, task);
    rt().add_preapproved_session(id);
    ASSERT_EQ(*rt().take_complete_agent_lines(id, bytes_of("conf")), "");
    auto paste = std::make_shared<SafePasteHandle>();
    auto [control, actions] = qv::make_channel<std::uint8_t>();
    paste->control = control;
    rt().put_safe_paste(id, paste);

    ASSERT_TRUE(rt().close_session(id).ok());
    EXPECT_FALSE(rt().agent_write_preapproved(id, "h"));
    EXPECT_EQ(*rt().take_complete_agent_lines(id, bytes_of(" t\r")), " t\r") << "the old half line is gone";
    EXPECT_TRUE(paste->stop);
    EXPECT_EQ(actions.try_recv(), std::optional<std::uint8_t>(SafePasteHandle::kAbort));
}

TEST_F(AgentWrites, AgentBytesAreCutIntoWholeLines) {
    struct Step {
        std::string bytes;
        std::string lines;  // "!" = the too-long error
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"CR LF then half a command", {{"show ver\r\nshow cl", "show ver\r\n"}, {"ock\r", "show clock\r"}}},
        {"no line end yet", {{"conf", ""}, {" t", ""}, {"\n", "conf t\n"}}},
        {"several lines, last end wins", {{"a\rb\nc", "a\rb\n"}, {"", ""}}},
        {"8,000 then 200 bytes", {{std::string(8000, 'x'), ""}, {std::string(200, 'y'), "!"}, {"ok\r", "ok\r"}}},
        {"exactly 8,192 bytes", {{std::string(8191, 'z'), ""}, {"\r", std::string(8191, 'z') + "\r"}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string session = "agent-" + std::to_string(n++);
        for (const auto& s : c.steps) {
            auto got = rt().take_complete_agent_lines(session, bytes_of(s.bytes));
            if (s.lines == "!") {
                ASSERT_FALSE(got.ok());
                EXPECT_EQ(got.error().message, texts::kAgentLineTooLong);
            } else {
                ASSERT_TRUE(got.ok()) << got.error().message;
                EXPECT_EQ(*got, s.lines);
            }
        }
    }
}

TEST_F(AgentWrites, ApprovalWaitsSixtySecondsOfItsClockThenTimesOut) {
    qv::ManualClock clock;
    rt(&clock).set_window_present(true);
    ApprovalOutcome outcome = ApprovalOutcome::Approved;
    std::thread agent([&] { outcome = rt().await_write_approval("sess-1", "core1", " ", "conf t"); });
    auto prompt = events_->wait_for<qv::events::AgentWritePrompt>();
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->sessionId, "sess-1");
    EXPECT_EQ(prompt->vendor, "auto") << "a blank vendor is taken as auto";
    clock.advance(59s);
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(events_->of<qv::events::AgentWriteClosed>().empty()) << "59 s is not yet the end of the wait";
    clock.advance(1s);
    agent.join();
    EXPECT_EQ(outcome, ApprovalOutcome::TimedOut);
    EXPECT_EQ(approval_refusal_reason(outcome), texts::kApprovalTimedOut);
    auto closed = events_->of<qv::events::AgentWriteClosed>();
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].id, prompt->id);
    EXPECT_EQ(rt().answer_approval_request(prompt->id, true).error().message, texts::kApprovalClosed);
    EXPECT_EQ(log_messages(), (std::vector<std::string>{
                                  "agent write requested host=core1 port=0 session=sess-1 vendor=auto command=conf t",
                                  "agent write timed-out host=core1 port=0 session=sess-1 vendor=auto command=conf t",
                              }));
}

TEST_F(AgentWrites, APersonsAnswerDecidesTheWrite) {
    for (bool allow : {true, false}) {
        SCOPED_TRACE(allow);
        events_ = std::make_shared<EventLog>();
        rt_.reset();
        rt().set_window_present(true);
        ApprovalOutcome outcome{};
        std::thread agent([&] { outcome = rt().await_write_approval("s", "h", "ios", "reload"); });
        auto prompt = events_->wait_for<qv::events::AgentWritePrompt>();
        ASSERT_TRUE(prompt);
        EXPECT_TRUE(rt().answer_approval_request(prompt->id, allow).ok());
        agent.join();
        EXPECT_EQ(outcome, allow ? ApprovalOutcome::Approved : ApprovalOutcome::Denied);
        EXPECT_TRUE(events_->of<qv::events::AgentWriteClosed>().empty());
    }
}

TEST_F(AgentWrites, ModesAndMissingPeopleDecideWithoutAPrompt) {
    struct Case {
        const char* name;
        std::uint8_t mode;
        bool window, console, no_terminal, preapproved;
        ApprovalOutcome outcome;
    } cases[] = {
        {"pre-approved session", 255, true, false, false, true, ApprovalOutcome::Approved},
        {"mode 0 approves", 0, true, false, false, false, ApprovalOutcome::Approved},
        {"mode 1 denies", 1, true, false, false, false, ApprovalOutcome::Denied},
        {"mode 7 waits, then times out", 7, true, false, false, false, ApprovalOutcome::TimedOut},
        {"console without a terminal", 255, false, true, true, false, ApprovalOutcome::NoTerminal},
        {"nobody to ask", 255, false, false, false, false, ApprovalOutcome::Denied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qv::ManualClock clock;
        events_ = std::make_shared<EventLog>();
        rt_.reset();
        std::filesystem::remove_all(log_dir());
        rt(&clock).set_approval_mode(c.mode);
        rt().set_window_present(c.window);
        rt().set_console_prompt(c.console);
        rt().set_no_terminal(c.no_terminal);
        if (c.preapproved) rt().add_preapproved_session("s");
        ApprovalOutcome outcome{};
        std::thread agent([&] { outcome = rt().await_write_approval("s", "h", "junos", "commit"); });
        // Only the mode that waits needs time to pass; a wait that already
        // ended does not notice. The clock moves until the agent is done, so
        // a wait that starts late still ends.
        std::atomic<bool> done{false};
        std::thread ticker([&] {
            while (!done) {
                clock.advance(61s);
                std::this_thread::sleep_for(5ms);
            }
        });
        agent.join();
        done = true;
        ticker.join();
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_TRUE(events_->of<qv::events::AgentWritePrompt>().empty());
        auto log = log_messages();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0].rfind("agent write requested ", 0), 0u);
        EXPECT_EQ(log[1].rfind("agent write " + std::string(approval_outcome_word(c.outcome)) + " host=h", 0), 0u)
            << log[1];
    }
}

TEST_F(AgentWrites, TheAgentWriteLineMasksSecrets) {
    FakeSessionTask task;
    qv::ConnectRequest r;
    r.host = "fw1";
    r.port = 2222;
    r.enablePassword = "Tr0ub4dor";
    const std::string id = start_live_session(shared_rt(), r, task);
    rt().log_agent_write_outcome("approved", id, "fw1", "ios", "snmp-server community s3cret RO");
    rt().log_agent_write_outcome("approved", id, "fw1", "ios", "Tr0ub4dor");
    EXPECT_EQ(log_messages(),
              (std::vector<std::string>{
                  "agent write approved host=fw1 port=2222 session=" + id +
                      " vendor=ios command=snmp-server community \u2022\u2022\u2022\u2022 RO",
                  "agent write approved host=fw1 port=2222 session=" + id + " vendor=ios command=<redacted>",
              }));
}

TEST_F(AgentWrites, ARefusedWriteSaysWhatTheCommandDoesAndWhyNoApprovalCame) {
    struct Case {
        const char* name;
        std::uint8_t mode;
        std::string vendor, command;
        std::string message;
    } cases[] = {
        {"a change nobody approves", 1, "ios", "conf t",
         "Refused. Agent sessions are read-only until a person approves a change. \"conf t\" on core1 (session "
         "sess-1, ios) changes the device. A person denied it, or nobody was there to approve it."},
        {"an unknown command, blank vendor", 1, "  ", "sh ver",
         "Refused. Agent sessions are read-only until a person approves a change. \"sh ver\" on core1 (session "
         "sess-1, auto) is not a known read-only command (show, display, get, ping, or traceroute). A person "
         "denied it, or nobody was there to approve it."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rt().set_approval_mode(c.mode);
        qv::Status st = rt().request_write_approval("sess-1", "core1", c.vendor, c.command);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().message, c.message);
        EXPECT_EQ(st.error().code, SessionRuntime::kAgentWriteRefusedCode);
    }
    rt().set_approval_mode(0);
    EXPECT_TRUE(rt().request_write_approval("sess-1", "core1", "ios", "reload").ok());
}

TEST_F(AgentWrites, ADamagedPolicyIsReportedOnceAndHoldsEveryCommand) {
    const auto folder = std::filesystem::temp_directory_path() / ("qv-agent-policy-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    { std::ofstream(folder / "agent-policy.json") << "{\"allow\": \"show\"}"; }
    ::testing::internal::CaptureStderr();
    auto read = load_agent_policy_reported(folder, folder);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(read.problem);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("agent-policy.json"), std::string::npos) << err;
    std::ifstream log(folder / "quivenly.log");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("agent policy ignored: "), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    std::filesystem::remove_all(folder);

    const auto missing = folder / "nowhere";
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(load_agent_policy_reported(missing, missing).problem);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "no file is the default policy, said nowhere";
}
