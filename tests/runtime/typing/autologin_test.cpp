// The login watcher and console sign-in as state machines, and their timed
// driver with a hand-moved clock.
#include "runtime/typing/autologin.hpp"

#include <gtest/gtest.h>

#include "runtime/session/session_texts.hpp"

using namespace qv::runtime;
using namespace std::chrono_literals;

namespace {

using Kind = LoginAction::Kind;

// Feeds the watcher the way the driver does: the kept window after each chunk.
struct Feeder {
    explicit Feeder(LoginWatch watch) : w(std::move(watch)) {}
    LoginWatch w;
    std::string out;
    std::uint64_t total = 0;
    LoginAction feed(std::string_view chunk) {
        out += chunk;
        total += chunk.size();
        return observe_login_output(w, out, total);
    }
    std::optional<std::string> due() { return send_due_credential(w, total); }
};

}  // namespace

TEST(LoginWatch, UsernameThenPasswordThenShell) {
    Feeder f(new_login_watch(" admin ", "pw", "\r\n"));
    EXPECT_EQ(f.feed("User Access Verification\r\n\r\nUsername: ").kind, Kind::SendAfterDelay);
    EXPECT_EQ(f.w.state, LoginState::UsernameDue);
    EXPECT_EQ(f.due(), "admin\r\n");
    EXPECT_EQ(f.w.state, LoginState::UsernameSent);
    EXPECT_EQ(f.feed("admin\r\n").kind, Kind::None);
    EXPECT_EQ(f.feed("Password: ").kind, Kind::SendAfterDelay);
    EXPECT_EQ(f.due(), "pw\r\n");
    EXPECT_EQ(f.w.state, LoginState::PasswordSent);
    EXPECT_EQ(f.feed("\r\n").kind, Kind::None);  // the answered prompt is before the mark
    EXPECT_EQ(f.feed("R1>").kind, Kind::None);
    EXPECT_EQ(f.w.state, LoginState::Finished);
    EXPECT_FALSE(f.due());
}

TEST(LoginWatch, RejectionsNeverTypeThePasswordAgain) {
    struct Case { const char* name; const char* user; const char* after; const char* message; };
    const Case cases[] = {
        {"password prompt again", "admin", "\r\nPassword: ",
         "Login rejected by the device. The password was not sent again. Authentication failed for user admin."},
        {"username prompt again", "admin", "\r\n% Login invalid\r\n\r\nUsername: ",
         "Login rejected by the device. The password was not sent again. Authentication failed for user admin."},
        {"failure text", "root", "\r\nLogin incorrect\r\n",
         "Login rejected by the device. The password was not sent again. Some devices, including Junos, refuse "
         "root over Telnet. The password was not sent at the login prompt."},
        {"bad password, any case", "", "\r\n% BAD PASSWORD\r\n",
         "Login rejected by the device. The password was not sent again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Feeder f(new_login_watch(c.user, "pw", "\r\n"));
        if (*c.user) {
            f.feed("login: ");
            ASSERT_TRUE(f.due());
        }
        ASSERT_EQ(f.feed("Password: ").kind, Kind::SendAfterDelay);
        ASSERT_EQ(f.due(), "pw\r\n");
        auto a = f.feed(c.after);
        EXPECT_EQ(a.kind, Kind::Rejected);
        EXPECT_EQ(a.message, c.message);
        EXPECT_EQ(f.feed("Password: ").kind, Kind::None);
        EXPECT_FALSE(f.due());
    }
}

TEST(LoginWatch, FailureBeforeTypingResetsAndWaitsInsteadOfRejecting) {
    Feeder f(new_login_watch("admin", "pw", "\r\n"));
    EXPECT_EQ(f.feed("Login incorrect\r\n").kind, Kind::None);
    EXPECT_TRUE(f.w.initial_failure);
    EXPECT_EQ(f.w.state, LoginState::Waiting);
    EXPECT_TRUE(login_failure_pending(f.w, f.out));
    EXPECT_EQ(f.feed("login: ").kind, Kind::SendAfterDelay);  // a fresh question is answered
    EXPECT_FALSE(login_failure_pending(f.w, f.out));  // at a login prompt now
}

TEST(LoginWatch, PasswordPromptCases) {
    // A username is configured but the device asks only a password, and none is saved.
    Feeder a(new_login_watch("admin", "", "\r\n"));
    EXPECT_EQ(a.feed("Password: ").kind, Kind::None);
    EXPECT_TRUE(a.w.password_without_username);
    // A username prompt earlier in the output comes first.
    Feeder b(new_login_watch("admin", "pw", "\r\n"));
    EXPECT_EQ(b.feed("Username: \r\nPassword: ").kind, Kind::SendAfterDelay);
    EXPECT_EQ(b.w.state, LoginState::UsernameDue);
    // Password-only line.
    Feeder c(new_login_watch("", "pw", "\r"));
    EXPECT_EQ(c.feed("\r\nPassword: ").kind, Kind::SendAfterDelay);
    EXPECT_EQ(c.due(), "pw\r");
    // Nothing saved: nothing typed.
    Feeder d(new_login_watch("", "", "\r"));
    d.feed("login: ");
    EXPECT_FALSE(d.due());
    EXPECT_EQ(d.w.state, LoginState::UsernameSent);
}

TEST(LoginWatch, CredentialForState) {
    struct Case { LoginState state; const char* user; const char* pass; bool expected; };
    const Case cases[] = {
        {LoginState::UsernameDue, "u", "", true},  {LoginState::UsernameDue, "", "p", false},
        {LoginState::PasswordDue, "u", "", false}, {LoginState::UsernameSent, "", "p", true},
        {LoginState::PasswordSent, "", "", true},  {LoginState::Finished, "u", "p", false},
        {LoginState::Waiting, "", "p", true},      {LoginState::Waiting, " ", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        LoginWatch w = new_login_watch(c.user, c.pass, "\r");
        w.state = c.state;
        EXPECT_EQ(has_credential_for_state(w), c.expected);
    }
}

TEST(ConsoleSignIn, FullOrderAndBusyLineOnce) {
    ConsoleSignIn c;
    c.console_user = "cu";
    c.console_password = "cp";
    c.device_user = "du";
    c.device_password = "dp";
    c.line_ending = "\r\n";
    auto texts = [](const std::vector<ConsoleAction>& v) {
        std::vector<std::string> out;
        for (const auto& a : v) out.push_back((a.kind == ConsoleAction::Kind::Notice ? "notice:" : "") + a.text);
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(texts(console_sign_in_step(c, "% Connection refused: line busy. Enter 'clear line'.\r\n")),
              (V{"notice:" + std::string(texts::kConsoleLineBusy), "clear line\r\n"}));
    EXPECT_EQ(texts(console_sign_in_step(c, "% line busy\r\n")), V{});  // once only
    EXPECT_EQ(texts(console_sign_in_step(c, "Console server\r\nlogin: ")), V{"cu\r\n"});
    EXPECT_EQ(texts(console_sign_in_step(c, "cu\r\n")), V{});
    auto pw = console_sign_in_step(c, "Password: ");
    ASSERT_EQ(pw.size(), 1u);
    EXPECT_EQ(pw[0].text, "cp\r\n");
    EXPECT_TRUE(pw[0].secret);
    EXPECT_EQ(texts(console_sign_in_step(c, "\r\nConnected to port 3.\r\n")), V{"\r\n"});
    EXPECT_TRUE(c.enter_sent);
    EXPECT_EQ(texts(console_sign_in_step(c, "Username: ")), V{"du\r\n"});
    EXPECT_EQ(texts(console_sign_in_step(c, "Password: ")), V{"dp\r\n"});
    EXPECT_EQ(c.state, 5);
    EXPECT_EQ(texts(console_sign_in_step(c, "Password: ")), V{});

    ConsoleSignIn off;  // no console user: inactive, even on a busy line
    off.device_user = "du";
    EXPECT_TRUE(console_sign_in_step(off, "line busy\r\nlogin: ").empty());

    ConsoleSignIn no_device;
    no_device.console_user = "cu";
    no_device.state = 2;
    EXPECT_EQ(console_sign_in_step(no_device, "x").size(), 1u);
    EXPECT_EQ(no_device.state, 5);  // no device user: done after the Enter
}

TEST(AutologinDriver, DelayDeadlinesAndTraceLines) {
    const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
    Autologin a({"admin", "s3cret-pw", "", "", "\r\n"});
    auto s = a.on_output("Username: ", t0);
    EXPECT_TRUE(s.sends.empty());
    ASSERT_TRUE(s.next);
    EXPECT_EQ(*s.next, t0 + 400ms);
    EXPECT_EQ(*a.on_output(" ", t0 + 100ms).next, t0 + 400ms);  // the first deadline stands
    EXPECT_TRUE(a.tick(t0 + 399ms).sends.empty());
    s = a.tick(t0 + 400ms);
    ASSERT_EQ(s.sends.size(), 1u);
    EXPECT_EQ(s.sends[0].bytes, "admin\r\n");
    EXPECT_EQ(describe_send(s.sends[0]), "autologin: sent the username (7 bytes)");
    s = a.on_output("admin\r\nPassword: ", t0 + 450ms);
    s = a.tick(*s.next);
    ASSERT_EQ(s.sends.size(), 1u);
    EXPECT_TRUE(s.sends[0].secret);
    const std::string trace = describe_send(s.sends[0]);
    EXPECT_EQ(trace, "autologin: sent the password [secret input, 11 bytes]");
    EXPECT_EQ(trace.find("s3cret"), std::string::npos);
    s = a.on_output("\r\nPassword: ", t0 + 1s);
    ASSERT_TRUE(s.rejected);
    EXPECT_FALSE(s.next);
    EXPECT_TRUE(a.finished());
    EXPECT_TRUE(a.tick(t0 + 10s).sends.empty());

    // A prompt that goes away before its delay is up is not answered.
    Autologin b({"admin", "pw", "", "", "\r\n"});
    b.on_output("Username: ", t0);
    EXPECT_FALSE(b.on_output("\r\nR1>", t0 + 100ms).next);
    EXPECT_TRUE(b.tick(t0 + 400ms).sends.empty());
}

TEST(AutologinDriver, FailureTextWithNoPromptGivesUpAfterFiveSeconds) {
    const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
    Autologin a({"admin", "pw", "", "", "\r\n"});
    auto s = a.on_output("\r\nAuthentication failed\r\n", t0);
    ASSERT_TRUE(s.next);
    EXPECT_EQ(*s.next, t0 + 5s);
    EXPECT_EQ(*a.on_output("more noise\r\n", t0 + 2s).next, t0 + 5s);
    s = a.tick(t0 + 5s);
    ASSERT_EQ(s.notices.size(), 1u);
    EXPECT_EQ(s.notices[0], texts::kLoginFailedBeforeTyping);
    EXPECT_TRUE(a.finished());
    a.on_output("login: ", t0 + 6s);
    EXPECT_TRUE(a.tick(t0 + 7s).sends.empty());

    // A login prompt in time cancels the deadline.
    Autologin b({"admin", "pw", "", "", "\r\n"});
    b.on_output("Login incorrect\r\n", t0);
    s = b.on_output("login: ", t0 + 1s);
    EXPECT_EQ(*s.next, t0 + 1s + 400ms);
}

TEST(AutologinDriver, ConsoleServerHandsTheAnswerToTheWatcher) {
    const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
    Autologin a({"admin", "dpw", "cuser", "cpw", "\r\n"});
    std::vector<std::string> sent;
    auto take = [&](const AutologinStep& s) {
        for (const auto& x : s.sends) sent.push_back(x.bytes);
    };
    take(a.on_output("login: ", t0));
    take(a.on_output("Password: ", t0));
    take(a.on_output("\r\nConnected.\r\n", t0));
    take(a.on_output("Username: ", t0));
    take(a.on_output("admin\r\nPassword: ", t0));
    EXPECT_EQ(sent, (std::vector<std::string>{"cuser\r\n", "cpw\r\n", "\r\n", "admin\r\n", "dpw\r\n"}));
    auto s = a.on_output("\r\n% Login invalid\r\n\r\nUsername: ", t0 + 1s);
    ASSERT_TRUE(s.rejected);
    EXPECT_TRUE(s.sends.empty());
    EXPECT_FALSE(a.tick(t0 + 5s).sends.size());
}

TEST(SignInRecords, KeptCopyAndSudoWatch) {
    KeptSignInSlot slot;
    KeptSignIn empty = kept_sign_in_copy(slot);
    EXPECT_EQ(empty.console_user, "");
    EXPECT_FALSE(empty.busy_handled);
    KeptSignIn kept;
    kept.console_user = "cu";
    kept.device_password = "dp";
    kept.busy_handled = true;
    slot.value = kept;
    KeptSignIn copy = kept_sign_in_copy(slot);
    EXPECT_EQ(copy.console_user, "cu");
    EXPECT_EQ(copy.device_password, "dp");
    EXPECT_TRUE(copy.busy_handled);

    auto w = new_sudo_prompt_watch("pw", true, 2500ms);
    EXPECT_EQ(w.password, "pw");
    EXPECT_FALSE(w.password_typed);
    EXPECT_FALSE(w.prompted);
    EXPECT_TRUE(w.caller_flag);
    EXPECT_EQ(w.wait_seconds, 2u);
    EXPECT_EQ(w.wait_nanos, 500'000'000u);
    auto none = new_sudo_prompt_watch("", false, 0ns);
    EXPECT_EQ(none.wait_seconds, 0u);
    EXPECT_EQ(none.wait_nanos, 0u);
}
