// Command runs inside live sessions through the exec engine, against the
// device simulator over Telnet and a pty, and against sshd with real sudo.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include "exec/exec_engine.hpp"
#include "peers/peer_process.hpp"
#include "records/json_fields.hpp"
#include "runtime/session_driver.hpp"
#include "runtime/session/session_exec.hpp"

namespace qv::runtime {
namespace {

using test::PeerProcess;
using namespace std::chrono_literals;
using exec::ExecRequest;

ScriptStep text_step(std::string t) { return ScriptStep{ScriptStep::Text{std::move(t)}}; }

ExecRequest request_of(std::vector<std::string> lines) {
    ExecRequest r;
    for (auto& l : lines) {
        if (l == "!break") r.steps.push_back(ScriptStep{ScriptStep::Break{}});
        else r.steps.push_back(text_step(std::move(l)));
    }
    return r;
}

std::string numbered(const char* word, int n) {
    std::string out;
    for (int i = 1; i <= n; ++i) {
        if (i > 1) out += '\n';
        out += std::string(word) + " " + std::to_string(i);
    }
    return out;
}

std::string report_json(const RunReport& r) { return json::to_compact(r); }

class SessionExec : public testing::SessionDriverTest {
protected:
};

TEST_F(SessionExec, PagerAnsweredNotLeaked) {
    for (const char* erase : {"bs", "cr"}) {
        SCOPED_TRACE(erase);
        auto dev = PeerProcess::start({"devsim", "--mode", "ios", "--privileged", "--pager", "20", "--pager-erase",
                                       erase, "--max-seconds", "60"});
        QV_REQUIRE_PEER(dev);
        const std::string id = open_ok(telnet_profile(dev.port()));
        ASSERT_FALSE(id.empty());
        wait_output(id, "R1#");
        auto r = run_commands_in_session(rt(), id, request_of({"show tech-support"}));
        ASSERT_TRUE(r.ok()) << r.error().message;
        ASSERT_EQ(r->commands.size(), 1u);
        EXPECT_TRUE(r->ok) << report_json(*r);
        EXPECT_EQ(r->prompt, "R1#");
        EXPECT_EQ(r->commands[0].output, numbered("tech line", 60));
        EXPECT_EQ(report_json(*r).find("More"), std::string::npos);
        const auto answers = journal(dev.str("journal"), "pager");
        ASSERT_EQ(answers.size(), 2u);
        for (const auto& a : answers) EXPECT_EQ(a.value("key", ""), " ");
        (void)rt().close_session(id);
    }
}

TEST_F(SessionExec, EnableWithAndWithoutPassword) {
    auto dev = PeerProcess::start({"devsim", "--mode", "ios", "--enable-password", "Ena-ble-7", "--max-seconds", "60"});
    QV_REQUIRE_PEER(dev);
    ConnectRequest p = telnet_profile(dev.port());
    p.logEnabled = true;
    p.traceIo = true;
    const std::string id = open_ok(p);
    ASSERT_FALSE(id.empty());
    wait_output(id, "R1>");
    {
        ExecRequest r = request_of({"show clock"});
        r.vendor = "ios";
        r.enable_password = "Ena-ble-7";
        auto report = run_commands_in_session(rt(), id, r);
        ASSERT_TRUE(report.ok()) << report.error().message;
        ASSERT_EQ(report->commands.size(), 2u);
        EXPECT_EQ(report->commands[0].command, "enable");
        EXPECT_TRUE(report->ok) << report_json(*report);
        EXPECT_EQ(report->prompt, "R1#");
        EXPECT_EQ(report_json(*report).find("Ena-ble-7"), std::string::npos);
    }
    (void)rt().send_session_input(id, testing::bytes_of("disable\r"));
    wait_output(id, "R1>");
    {
        auto report = run_commands_in_session(rt(), id, request_of({"enable", "show clock"}));
        ASSERT_FALSE(report.ok());
        EXPECT_EQ(report.error().message,
                  "enable stopped at Password:. Set --enable-password-env VAR. The secret is not stored or shown.");
    }
    std::string log_path;
    for (const auto& s : rt().list_live_sessions())
        if (s.id == id) log_path = s.logPath;
    (void)rt().close_session(id);
    ASSERT_TRUE(wait_until([&] { return !is_live(id); }));
    ASSERT_FALSE(log_path.empty());
    const std::string log = read_file(log_path);
    EXPECT_EQ(log.find("Ena-ble-7"), std::string::npos);
    EXPECT_NE(log.find("[exec] show clock"), std::string::npos);
    for (const auto& line : trace_lines()) EXPECT_EQ(line.find("Ena-ble-7"), std::string::npos) << line;
}

TEST_F(SessionExec, JunosShellGetsCliFirst) {
    auto dev = PeerProcess::start({"devsim", "--mode", "junos", "--junos-shell", "--max-seconds", "60"});
    QV_REQUIRE_PEER(dev);
    const std::string id = open_ok(telnet_profile(dev.port()));
    ASSERT_FALSE(id.empty());
    wait_output(id, "% ");
    auto r = run_commands_in_session(rt(), id, request_of({"show system uptime"}));
    ASSERT_TRUE(r.ok()) << r.error().message;
    ASSERT_EQ(r->commands.size(), 2u);
    EXPECT_EQ(r->commands[0].command, "cli");
    EXPECT_TRUE(r->ok) << report_json(*r);
    EXPECT_EQ(r->prompt, "user@r1>");
    EXPECT_NE(r->commands[1].output.find("Current time"), std::string::npos);
}

TEST_F(SessionExec, BreaksAtUsernameGoOutOnceBeforeLogin) {
    auto dev = PeerProcess::start({"devsim", "--mode", "ios", "--login", "admin:pw", "--max-seconds", "60"});
    QV_REQUIRE_PEER(dev);
    const std::string id = open_ok(telnet_profile(dev.port()));
    ASSERT_FALSE(id.empty());
    wait_output(id, "Username:");
    ExecRequest r = request_of({"!break", "!break"});
    r.timeout = 1500ms;
    auto report = run_commands_in_session(rt(), id, r);
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.error().message,
              "Still at a login or password prompt. Check --user and --password. The command list was not sent.");
    EXPECT_TRUE(wait_until([&] { return journal(dev.str("journal"), "break").size() >= 2; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(journal(dev.str("journal"), "break").size(), 2u);
    // Nothing was typed at the sign-in question.
    EXPECT_TRUE(journal(dev.str("journal"), "line").empty());
}

TEST_F(SessionExec, StopOnErrorAndLoggedLoginFailure) {
    auto dev = PeerProcess::start({"devsim", "--mode", "ios", "--privileged", "--max-seconds", "60"});
    QV_REQUIRE_PEER(dev);
    const std::string id = open_ok(telnet_profile(dev.port()));
    ASSERT_FALSE(id.empty());
    wait_output(id, "R1#");
    {
        ExecRequest r = request_of({"show clock", "show bogus", "show version"});
        r.verify = "show clock";
        auto report = run_commands_in_session(rt(), id, r);
        ASSERT_TRUE(report.ok()) << report.error().message;
        ASSERT_EQ(report->commands.size(), 2u);
        EXPECT_FALSE(report->ok);
        EXPECT_FALSE(report->verify);
        EXPECT_TRUE(report->checks.empty());
        EXPECT_TRUE(report->commands[0].ok);
        EXPECT_EQ(report->commands[1].matched_error, "% Invalid input detected at '^' marker.");
        EXPECT_EQ(exec::exec_exit_code(*report), 1);
    }
    {
        // A log that quotes someone else's failed sign-in is output.
        ExecRequest r = request_of({"show logging", "show clock"});
        r.verify = "show clock";
        r.expect_match = "UTC";
        auto report = run_commands_in_session(rt(), id, r);
        ASSERT_TRUE(report.ok()) << report.error().message;
        ASSERT_EQ(report->commands.size(), 2u);
        EXPECT_TRUE(report->ok) << report_json(*report);
        EXPECT_FALSE(report->commands[0].matched_error);
        EXPECT_NE(report->commands[0].output.find("Login failed [user: x]"), std::string::npos);
        EXPECT_NE(report->commands[0].output.find("%LINK-3-UPDOWN"), std::string::npos);
        ASSERT_TRUE(report->verify);
        EXPECT_TRUE(report->verify->ok);
    }
    {
        // An empty prompt override is no override; a broken one is reported.
        ExecRequest r = request_of({"show clock"});
        r.prompt = "  ";
        auto report = run_commands_in_session(rt(), id, r);
        ASSERT_TRUE(report.ok()) << report.error().message;
        EXPECT_TRUE(report->ok);
        r.prompt = "R1(#";
        auto bad = run_commands_in_session(rt(), id, r);
        ASSERT_FALSE(bad.ok());
        EXPECT_EQ(bad.error().message.rfind("Prompt pattern is not a valid regular expression: ", 0), 0u);
    }
}

TEST_F(SessionExec, SilentSerialConsoleWithAndWithoutWake) {
    auto dev = PeerProcess::start({"devsim", "--pty", "--mode", "ios", "--silent-until-cr", "--max-seconds", "60"});
    QV_REQUIRE_PEER(dev);
    const std::string id = open_ok(serial_profile(dev.str("pty")));
    ASSERT_FALSE(id.empty());
    {
        ExecRequest r = request_of({"show clock"});
        r.timeout = 1000ms;
        auto report = run_commands_in_session(rt(), id, r);
        ASSERT_FALSE(report.ok());
        EXPECT_EQ(report.error().message,
                  "Timed out waiting for the prompt before sending a command. No data from the serial port. It may be "
                  "waiting at a login prompt, so Quivenly did not press Enter. Press Enter in a terminal, or pass "
                  "--wake if a carriage return is safe.");
        EXPECT_TRUE(journal(dev.str("journal"), "data").empty());
    }
    {
        ExecRequest r = request_of({"show clock"});
        r.serial = true;
        r.char_delay_ms = 0;
        auto report = run_commands_in_session(rt(), id, r);
        ASSERT_TRUE(report.ok()) << report.error().message;
        EXPECT_TRUE(report->ok) << report_json(*report);
        EXPECT_EQ(report->prompt, "R1>");
        std::string typed;
        for (const auto& d : journal(dev.str("journal"), "data"))
            if (d.value("dir", "") == "in") typed += d.value("data", "");
        EXPECT_EQ(typed.rfind("\x1e\x1e\x1e\x03q\x15\r", 0), 0u) << typed;
    }
    {
        // Without a character delay of its own a serial run types 100 ms apart.
        const std::size_t before = journal(dev.str("journal"), "data").size();
        auto report = run_commands_in_session(rt(), id, request_of({"show clock"}));
        ASSERT_TRUE(report.ok()) << report.error().message;
        EXPECT_TRUE(report->ok) << report_json(*report);
        std::vector<double> times;
        const auto data = journal(dev.str("journal"), "data");
        for (std::size_t i = before; i < data.size(); ++i)
            if (data[i].value("dir", "") == "in") times.push_back(data[i].value("t", 0.0));
        ASSERT_GE(times.size(), 10u);
        for (std::size_t i = 1; i < 10; ++i) EXPECT_GE(times[i] - times[i - 1], 0.08) << i;
    }
}

TEST_F(SessionExec, DeadConsoleGetsTwoWakeAttempts) {
    auto pair = PeerProcess::start({"pty_pair", "--max-seconds", "60"});
    QV_REQUIRE_PEER(pair);
    // The far end, raw so that it echoes nothing back.
    const int far = ::open(pair.str("b").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(far, 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(far, &t), 0);
    ::cfmakeraw(&t);
    ASSERT_EQ(::tcsetattr(far, TCSANOW, &t), 0);
    const std::string id = open_ok(serial_profile(pair.str("a")));
    ASSERT_FALSE(id.empty());
    ExecRequest r = request_of({"show clock"});
    r.serial = true;
    r.clock_step_ms = 50;  // the attempts' 30 s pass on the run's own clock
    auto report = run_commands_in_session(rt(), id, r);
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.error().message, "The console did not return a prompt.");
    std::this_thread::sleep_for(300ms);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(far, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(far);
    EXPECT_EQ(std::count(got.begin(), got.end(), '\x1e'), 6);
    EXPECT_EQ(std::count(got.begin(), got.end(), '\x15'), 2);
    // Each attempt: its own CR, then one after every 40 empty polls of 30 s.
    EXPECT_GE(std::count(got.begin(), got.end(), '\r'), 2 + 2 * 14);
    EXPECT_EQ(got.find("show clock"), std::string::npos);
}

TEST_F(SessionExec, EchoWaitIgnoresLineEnds) {
    auto dev = PeerProcess::start({"devsim", "--mode", "ios", "--privileged", "--max-seconds", "60"});
    QV_REQUIRE_PEER(dev);
    const std::string id = open_ok(telnet_profile(dev.port()));
    ASSERT_FALSE(id.empty());
    wait_output(id, "R1#");
    EXPECT_TRUE(wait_for_echo(rt(), id, "show clock\r\n", 3s).ok());
    auto quiet = wait_for_echo(rt(), id, "\x01", 300ms);
    ASSERT_FALSE(quiet.ok());
    EXPECT_EQ(quiet.error().message, "Timed out waiting for the device to echo \"\x01\".");
}

}  // namespace
}  // namespace qv::runtime

namespace qv::runtime {
namespace {

// Real sudo behind sshd: qvtest with its password, qvnopw without one.
class SudoOverSsh : public testing::SessionDriverTest {
protected:
    static void SetUpTestSuite() { peer_ = new PeerProcess(PeerProcess::start({"sshd", "--sudoers"})); }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
    }
    void SetUp() override {
        SessionDriverTest::SetUp();
        QV_REQUIRE_PEER(*peer_);
    }
    std::string open_user(const std::string& user) {
        ConnectRequest p;
        p.protocol = Protocol::Ssh;
        p.host = peer_->host();
        p.port = static_cast<std::uint16_t>(peer_->port());
        p.username = user;
        p.password = peer_->str("password");
        for (const auto& [k, fp] : peer_->info()["fingerprints"].items()) p.hostKeys.push_back(fp.get<std::string>());
        p.logEnabled = true;
        p.traceIo = true;
        const std::string id = open_ok(p);
        if (!id.empty()) wait_output(id, "$ ");
        return id;
    }
    std::string log_of(const std::string& id) {
        for (const auto& s : rt().list_live_sessions())
            if (s.id == id) return s.logPath;
        return {};
    }

    static PeerProcess* peer_;
};
PeerProcess* SudoOverSsh::peer_ = nullptr;

TEST_F(SudoOverSsh, PasswordCodesAndNoLeak) {
    const std::string secret = peer_->str("password");
    struct Case {
        const char* name;
        const char* line;
        std::string password;
        std::uint64_t sudo_timeout_s;
        std::optional<std::int32_t> code;
        const char* result;
    } cases[] = {
        {"right password", "sudo id", secret, 10, std::nullopt, "ok"},
        {"wrong password", "sudo id", "Wrong-pass-42", 10, 11, "bad_password"},
        {"no password", "sudo id", "", 10, 10, "password_required"},
        {"non-interactive", "sudo -n id", secret, 10, 13, "password_required"},
        {"no prompt in time", "sudo -p 'Secret please: ' id", secret, 1, 12, "timeout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = open_user(peer_->str("user"));
        ASSERT_FALSE(id.empty());
        const std::string log_path = log_of(id);
        ExecRequest r = request_of({c.line});
        r.sudo_password = c.password;
        r.sudo_timeout_s = c.sudo_timeout_s;
        r.timeout = 5000ms;
        auto report = run_commands_in_session(rt(), id, r);
        ASSERT_TRUE(report.ok()) << report.error().message;
        ASSERT_EQ(report->commands.size(), 1u);
        const ExecResult& cmd = report->commands[0];
        EXPECT_EQ(cmd.error_code, c.code) << report_json(*report);
        ASSERT_TRUE(cmd.elevation);
        EXPECT_EQ(cmd.elevation->result, c.result);
        EXPECT_EQ(cmd.elevation->method, "sudo");
        EXPECT_TRUE(report->elevated);
        EXPECT_EQ(report->ok, !c.code);
        if (!c.code) {
            EXPECT_NE(cmd.output.find("uid=0(root)"), std::string::npos) << cmd.output;
        } else {
            EXPECT_EQ(exec::exec_exit_code(*report), *c.code);
        }
        EXPECT_EQ(report_json(*report).find(secret), std::string::npos);
        (void)rt().close_session(id);
        ASSERT_TRUE(wait_until([&] { return !is_live(id); }));
        ASSERT_FALSE(log_path.empty());
        EXPECT_EQ(read_file(log_path).find(secret), std::string::npos);
    }
    ASSERT_FALSE(trace_lines().empty());
    for (const auto& line : trace_lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    for (const auto& line : trace_lines()) EXPECT_EQ(line.find("Wrong-pass-42"), std::string::npos) << line;
}

TEST_F(SudoOverSsh, NopasswdRuleAndProbe) {
    const std::string id = open_user(peer_->str("nopasswd_user"));
    ASSERT_FALSE(id.empty());
    auto report = run_commands_in_session(rt(), id, request_of({"sudo id", "sudo -n whoami"}));
    ASSERT_TRUE(report.ok()) << report.error().message;
    EXPECT_TRUE(report->ok) << report_json(*report);
    ASSERT_EQ(report->commands.size(), 2u);
    ASSERT_TRUE(report->commands[0].elevation);
    EXPECT_TRUE(report->commands[0].elevation->nopasswd);
    EXPECT_FALSE(report->commands[0].elevation->prompted);
    EXPECT_NE(report->commands[1].output.find("root"), std::string::npos);
    auto probe = probe_sudo_on_session(rt(), id);
    ASSERT_TRUE(probe.ok()) << probe.error().message;
    EXPECT_EQ(probe->result, "ok");

    const std::string asks = open_user(peer_->str("user"));
    ASSERT_FALSE(asks.empty());
    auto needs = probe_sudo_on_session(rt(), asks);
    ASSERT_TRUE(needs.ok()) << needs.error().message;
    EXPECT_EQ(needs->result, "password_required");
}

}  // namespace
}  // namespace qv::runtime
