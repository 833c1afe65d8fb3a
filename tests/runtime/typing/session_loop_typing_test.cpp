// What a live Telnet session types by itself, end to end: autologin from the
// profile, through the open step and the run loop against the device
// simulator. Its journal says what reached the
// device, and when.
#include <string>
#include <vector>

#include "peers/peer_process.hpp"
#include "runtime/session_driver.hpp"
#include "runtime/session/session_texts.hpp"
#include "support/serial_peer.hpp"

using namespace qv::runtime;
using namespace qv::runtime::testing;
using namespace std::chrono_literals;
using qv::ConnectRequest;
using qv::test::PeerProcess;

namespace {

constexpr const char* kSecret = "s3cret-Pw9";
constexpr const char* kRejected =
    "Login rejected by the device. The password was not sent again. Authentication failed for user admin.";

PeerProcess devsim(std::vector<std::string> args) {
    args.insert(args.begin(), "devsim");
    args.push_back("--max-seconds");
    args.push_back("120");
    return PeerProcess::start(args);
}

class SessionTyping : public SessionDriverTest {
protected:
    // "state line" of every line the device read, in order.
    static std::vector<std::string> lines_read(const PeerProcess& dev) {
        std::vector<std::string> out;
        for (const auto& l : journal(dev.str("journal"), "line"))
            out.push_back(l.value("state", "") + " " + l.value("line", ""));
        return out;
    }
    // When the device first sent `text` at or after `from` (journal time).
    static double first_out(const PeerProcess& dev, const std::string& text, double from = 0) {
        for (const auto& d : journal(dev.str("journal"), "data"))
            if (d.value("dir", "") == "out" && d.value("t", 0.0) >= from &&
                d.value("data", "").find(text) != std::string::npos)
                return d.value("t", 0.0);
        return -1;
    }
    std::string all_trace() {
        std::string out;
        for (const auto& l : trace_lines()) out += l + "\n";
        return out;
    }
    std::vector<std::string> notices() {
        std::vector<std::string> out;
        for (const auto& n : events_->of<qv::events::Notice>()) out.push_back(n.text);
        return out;
    }
};

// Room for a line already written to reach the device's journal.
constexpr auto kJournalSettle = 100ms;

}  // namespace

// The credential delay on the machine's own clock, end to end.
TEST_F(SessionTyping, ProfileCredentialsAreTypedAtTheirPromptsAfterTheDelay) {
    auto dev = devsim({"--mode", "ios", "--login", std::string("admin:") + kSecret});
    QV_REQUIRE_PEER(dev);
    ConnectRequest p = telnet_profile(dev.port());
    p.username = "admin";
    p.password = kSecret;
    p.traceIo = true;
    p.logEnabled = true;
    const std::string id = open_ok(p);
    ASSERT_FALSE(id.empty());
    wait_output(id, "R1>");
    const std::string log_path = rt().list_live_sessions().at(0).logPath;
    ASSERT_TRUE(rt().close_session(id).ok());
    ASSERT_TRUE(events_->wait_for<qv::events::Ended>());

    EXPECT_EQ(lines_read(dev), (std::vector<std::string>{"username admin", std::string("password ") + kSecret}));
    const auto lines = journal(dev.str("journal"), "line");
    ASSERT_EQ(lines.size(), 2u);
    const double asked_user = first_out(dev, "Username: ");
    const double asked_pass = first_out(dev, "Password: ", asked_user);
    ASSERT_GE(asked_user, 0);
    ASSERT_GE(asked_pass, 0);
    EXPECT_GE(lines[0]["t"].get<double>() - asked_user, 0.4);
    EXPECT_GE(lines[1]["t"].get<double>() - asked_pass, 0.4);
    EXPECT_EQ(journal(dev.str("journal"), "login").size(), 1u);

    const std::string trace = all_trace();
    EXPECT_NE(trace.find("autologin: sent the username (7 bytes)"), std::string::npos) << trace;
    EXPECT_NE(trace.find("autologin: sent the password [secret input, 12 bytes]"), std::string::npos) << trace;
    EXPECT_EQ(trace.find(kSecret), std::string::npos) << trace;
    EXPECT_EQ(read_file(log_path).find(kSecret), std::string::npos);
    EXPECT_EQ(program_log().find(kSecret), std::string::npos);
    EXPECT_TRUE(notices().empty());
}

TEST_F(SessionTyping, AWrongPasswordIsRejectedAndTypedOnlyOnce) {
    auto dev = devsim({"--mode", "ios", "--login", "admin:right-one"});
    QV_REQUIRE_PEER(dev);
    ConnectRequest p = telnet_profile(dev.port());
    p.username = "admin";
    p.password = kSecret;
    p.logEnabled = true;
    const std::string id = open_ok(p, on_manual_clock());
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(advance_until([&] { return !notices().empty(); }));
    auto notice = events_->wait_for<qv::events::Notice>();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text, kRejected);
    // The device asks again; well past the credential delay nothing answers.
    ASSERT_TRUE(wait_until([&] {
        const std::string seen = wait_output(id, "Username: ", 5s);
        return seen.find("Username: ") != seen.rfind("Username: ");
    }));
    loop_caught_up(id);
    manual_clock_.advance(1h);
    loop_caught_up(id);
    std::this_thread::sleep_for(kJournalSettle);
    EXPECT_EQ(lines_read(dev), (std::vector<std::string>{"username admin", std::string("password ") + kSecret}));
    EXPECT_NE(read_file(rt().list_live_sessions().at(0).logPath).find(kRejected), std::string::npos);
    EXPECT_EQ(notices(), std::vector<std::string>{kRejected});
}

TEST_F(SessionTyping, ConsoleServerSignInComesBeforeTheDevice) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string username, password, console_user, console_password;
        std::vector<std::string> order;
        std::vector<std::string> notices;
    };
    const std::string device_pw = std::string("password ") + kSecret;
    const Case cases[] = {
        // The console server's own sign-in, the Enter that wakes the port,
        // then the device's.
        {"console server, then the device",
         {"--console-login", "cu:cons-pw", "--login", std::string("admin:") + kSecret},
         "admin",
         kSecret,
         "cu",
         "cons-pw",
         {"console-username cu", "console-password cons-pw", "silent ", "username admin", device_pw},
         {}},
        // A busy line is cleared once; the sign-in then goes on, its Enter
        // reaching the device's prompt.
        {"busy line",
         {"--line-busy", "--login", std::string("admin:") + kSecret},
         "",
         "",
         "admin",
         kSecret,
         {"busy clear line", "username admin", device_pw, "cli "},
         {std::string(texts::kConsoleLineBusy)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dev = devsim(c.args);
        QV_REQUIRE_PEER(dev);
        ConnectRequest p = telnet_profile(dev.port());
        p.username = c.username;
        p.password = c.password;
        p.consoleUser = c.console_user;
        p.consolePassword = c.console_password;
        p.traceIo = true;
        {
            std::lock_guard lock(trace_mutex_);
            trace_.clear();
        }
        const std::string id = open_ok(p);
        ASSERT_FALSE(id.empty());
        wait_output(id, "R1>");
        std::this_thread::sleep_for(600ms);  // room for a stray second answer
        EXPECT_EQ(lines_read(dev), c.order);
        EXPECT_EQ(notices(), c.notices);
        const std::string trace = all_trace();
        EXPECT_EQ(trace.find(kSecret), std::string::npos) << trace;
        EXPECT_EQ(trace.find("cons-pw"), std::string::npos) << trace;
        ASSERT_TRUE(rt().close_session(id).ok());
        EXPECT_TRUE(wait_until([&] { return !is_live(id); }));
    }
}

// The same order on a serial line, where every answer ends in a lone CR: a
// quiet console port woken by the session's Enter.
TEST_F(SessionTyping, ConsoleServerSignInOverASerialLine) {
    qv::testing::TempDir tmp;
    const std::string link = (tmp.path / "ttyQV0").string();
    auto dev = devsim({"--pty", "--link", link, "--silent-until-cr", "--console-login", "cu:cons-pw", "--login",
                       std::string("admin:") + kSecret});
    QV_REQUIRE_PEER(dev);
    ConnectRequest p = serial_profile(link);
    p.username = "admin";
    p.password = kSecret;
    p.consoleUser = "cu";
    p.consolePassword = "cons-pw";
    p.wake = true;
    const std::string id = open_ok(p);
    ASSERT_FALSE(id.empty());
    wait_output(id, "R1>");
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(lines_read(dev), (std::vector<std::string>{"console-silent ", "console-username cu", "console-password cons-pw",
                                                         "silent ", "username admin",
                                                         std::string("password ") + kSecret}));
    std::string in;
    for (const auto& e : journal(dev.str("journal"), "data"))
        if (e.value("dir", "") == "in") in += e.value("data", "");
    EXPECT_EQ(in.find('\n'), std::string::npos) << in;
}

TEST_F(SessionTyping, APersonTypingAtTheSignInTakesItOver) {
    auto dev = devsim({"--mode", "ios", "--login", "me:mine"});
    QV_REQUIRE_PEER(dev);
    ConnectRequest p = telnet_profile(dev.port());
    p.username = "admin";
    p.password = kSecret;
    // The clock stands still until the person has begun, then passes every
    // credential delay while the password prompt waits.
    const std::string id = open_ok(p, on_manual_clock());
    ASSERT_FALSE(id.empty());
    wait_output(id, "Username: ");
    type(id, "me\r\n");
    wait_output(id, "Password: ");
    loop_caught_up(id);
    manual_clock_.advance(1h);
    loop_caught_up(id);
    std::this_thread::sleep_for(kJournalSettle);
    type(id, "mine\r\n");
    wait_output(id, "R1>");
    EXPECT_EQ(lines_read(dev), (std::vector<std::string>{"username me", "password mine"}));
}

