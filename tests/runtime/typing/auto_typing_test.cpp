// Which profiles sign in by themselves, and when a person takes it over.
#include <gtest/gtest.h>

#include "runtime/typing/auto_typing.hpp"

using namespace qv::runtime;
using qv::ConnectRequest;
using qv::Protocol;

TEST(AutoTyping, ProfileKeysThatTurnAutologinOn) {
    struct Case {
        const char* name;
        Protocol protocol;
        const char* username;
        const char* password;
        const char* console_user;
        bool on;
        const char* line_ending;
        const char* typed_console_user;
    };
    const Case cases[] = {
        {"telnet username", Protocol::Telnet, "admin", "", "", true, "\r\n", ""},
        {"telnet password only", Protocol::Telnet, "", "pw", "", true, "\r\n", ""},
        {"serial console user only", Protocol::Serial, "", "", " cu ", true, "\r", "cu"},
        {"blank username, nothing else", Protocol::Telnet, "   ", "", "  ", false, "", ""},
        {"ssh signs in on its own", Protocol::Ssh, "admin", "pw", "cu", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectRequest p;
        p.protocol = c.protocol;
        p.username = c.username;
        p.password = c.password;
        p.consoleUser = c.console_user;
        auto creds = autologin_credentials(p);
        ASSERT_EQ(creds.has_value(), c.on);
        if (!creds) continue;
        EXPECT_EQ(creds->line_ending, c.line_ending);
        EXPECT_EQ(creds->console_user, c.typed_console_user);
    }
}

TEST(AutoTyping, AnEnterKeepsTheSignInAnythingElseTakesItOver) {
    ConnectRequest p;
    p.protocol = Protocol::Telnet;
    p.username = "admin";
    p.password = "pw";
    AutoTyping t;
    t.start_autologin(p);
    const auto now = AutoTyping::Clock::now();
    (void)t.on_output("Username: ", now);
    ASSERT_TRUE(t.next());
    t.person_typed("\r\n");
    EXPECT_TRUE(t.autologin_active());
    t.person_typed("ad");
    EXPECT_FALSE(t.autologin_active());
    EXPECT_FALSE(t.next());
    EXPECT_TRUE(t.tick(now + std::chrono::seconds(1)).writes.empty());
}
