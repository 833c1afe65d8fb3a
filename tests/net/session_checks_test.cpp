#include "net/connect_failure.hpp"
#include "net/session_checks.hpp"

#include <arpa/inet.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace qv;
using namespace qv::net;

TEST(ProfileChecks, Validation) {
    struct Case { const char* name; ConnectRequest r; const char* error; };
    auto serial = [](std::string port, std::uint32_t baud, std::uint8_t bits) {
        ConnectRequest r;
        r.protocol = Protocol::Serial;
        r.serialPort = port;
        r.baud = baud;
        r.dataBits = bits;
        return r;
    };
    auto net = [](std::string host, std::uint16_t port, std::string source = "") {
        ConnectRequest r;
        r.host = host;
        r.port = port;
        r.sourceIp = source;
        return r;
    };
    const Case cases[] = {
        {"serial blank", serial("  ", 9600, 8), "Serial port is required. Pick one from the list or type a device path."},
        {"baud 0", serial("/dev/ttyS0", 0, 8), "Baud rate must be between 1 and 12000000."},
        {"baud too high", serial("/dev/ttyS0", 12'000'001, 8), "Baud rate must be between 1 and 12000000."},
        {"bits 9", serial("/dev/ttyS0", 9600, 9), "Data bits must be 5, 6, 7, or 8."},
        {"serial ok", serial("/dev/ttyS0", 12'000'000, 5), nullptr},
        {"host blank", net("   ", 22), "Host is required."},
        {"inner space", net("r 1", 22), "Host cannot contain spaces."},
        {"no-break space", net("r\xC2\xA0" "1", 22), "Host cannot contain spaces."},
        {"NUL in host", net(std::string("127.0.0.1\0.evil.example", 23), 22),
         "The host contains a control character (such as a NUL byte or a line break). "
         "Type the host name or address without it."},
        {"line break in host", net("r1\n", 22),
         "The host contains a control character (such as a NUL byte or a line break). "
         "Type the host name or address without it."},
        {"DEL in host", net("r\x7F" "1", 22),
         "The host contains a control character (such as a NUL byte or a line break). "
         "Type the host name or address without it."},
        {"port 0", net("r1", 0), "Port must be between 1 and 65535."},
        {"port max", net("r1", 65535), nullptr},
        {"bad source", net("r1", 22, "10.0.0"), "Source IP \u201c10.0.0\u201d is not a valid address."},
        {"v6 source", net("r1", 22, "::1"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = validate_session_profile(c.r);
        if (c.error) EXPECT_EQ(e.value_or("<ok>"), c.error);
        else EXPECT_FALSE(e) << *e;
    }
    EXPECT_EQ(connect_timeout_message(Protocol::Telnet, "r1", 23),
              "Connection to r1:23 timed out. A firewall may be dropping the packets.");
}

TEST(ProfileChecks, SecretsNotSaved) {
    ConnectRequest r;
    r.password = "pw";
    r.rememberPassword = true;
    r.credentialRef = "vault://kv/r1";
    r.keyPassphrase = r.consolePassword = r.enablePassword = "x";
    r.acceptChangedHostKey = true;
    strip_unsaved_secrets(r);
    EXPECT_EQ(r.password, "");
    EXPECT_FALSE(r.rememberPassword);
    EXPECT_EQ(r.keyPassphrase + r.consolePassword + r.enablePassword, "");
    EXPECT_FALSE(r.acceptChangedHostKey);

    ConnectRequest kept;
    kept.password = "pw";
    kept.rememberPassword = true;
    strip_unsaved_secrets(kept);
    EXPECT_EQ(kept.password, "pw");
}

TEST(ConnectFailures, Classification) {
    struct Case { const char* text; ConnectErrorKind kind; };
    const Case cases[] = {
        {"Host key mismatch; connection refused", ConnectErrorKind::HostKey},
        {"Permission denied: add yourself to dialout", ConnectErrorKind::Other},
        {"% all vty lines are busy", ConnectErrorKind::MaxSessions},
        {"Too many auth failures", ConnectErrorKind::MaxSessions},
        {"Authentication failed", ConnectErrorKind::Auth},
        {"Connection refused by r1:22.", ConnectErrorKind::Refused},
        {"Connection to r1:22 timed out.", ConnectErrorKind::Timeout},
        {"DNS lookup failed: Name or service not known", ConnectErrorKind::Unreachable},
        {"Connection reset by peer", ConnectErrorKind::Reset},
        {"", ConnectErrorKind::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(classify_connect_error_text(c.text), c.kind);
    }
    auto f = connect_failure_from_text("Connection refused");
    EXPECT_EQ(f.kind, ConnectErrorKind::Refused);
    EXPECT_FALSE(f.ping);
}

// The class comes from the code where the failure was made, whatever its
// sentence says; a code that names no class leaves it to the text (a
// server's or a device's own words).
TEST(ConnectFailures, ClassFromTheCodeWhateverTheWording) {
    struct Case { const char* code; const char* text; ConnectErrorKind kind; };
    const Case cases[] = {
        {"refused", "The device turned us away at auth-gw.", ConnectErrorKind::Refused},
        {"timed_out", "Nothing came back from refused-sw1.", ConnectErrorKind::Timeout},
        {"connect_timeout", "Still waiting.", ConnectErrorKind::Timeout},
        {"dns", "No such name: auth.example.", ConnectErrorKind::Unreachable},
        {"unreachable", "Gone.", ConnectErrorKind::Unreachable},
        {"reset", "Dropped.", ConnectErrorKind::Reset},
        {"hostkey", "The server's key changed; connection refused.", ConnectErrorKind::HostKey},
        {"cancelled", "Connection refused.", ConnectErrorKind::Other},
        {"invalid_host", "Permission denied.", ConnectErrorKind::Other},
        {"auth", "Permission denied (publickey).", ConnectErrorKind::Auth},
        {"disconnected", "% all vty lines are busy", ConnectErrorKind::MaxSessions},
        {"os", "Connection reset by peer", ConnectErrorKind::Reset},
        {"", "Connection refused", ConnectErrorKind::Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.code) + ": " + c.text);
        const ConnectFailure f = connect_failure_from_error(make_error(c.text, c.code));
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.message, c.text);
    }
}

// A refused connect on loopback carries its class in its code, so the
// failure keeps it under any wording.
TEST(ConnectFailures, ARefusedConnectCarriesItsClass) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
    ::close(s);  // bound, never listening: the port refuses
    ConnectTarget target;
    target.host = "127.0.0.1";
    target.port = ntohs(a.sin_port);
    target.timeout_s = 2;
    auto sock = connect_with_retries(target);
    ASSERT_FALSE(sock.ok());
    EXPECT_EQ(sock.error().code, "refused");
    Error reworded = sock.error();
    reworded.message = "Something else went wrong.";
    EXPECT_EQ(connect_failure_from_error(sock.error()).kind, ConnectErrorKind::Refused);
    EXPECT_EQ(connect_failure_from_error(reworded).kind, ConnectErrorKind::Refused);
}

TEST(ConnectFailures, RetryScheduleAndSummary) {
    EXPECT_EQ(connect_attempts(0), 1u);
    EXPECT_EQ(connect_attempts(10), 6u);
    EXPECT_EQ(connect_attempts(UINT32_MAX), 6u);
    const int expected_ms[] = {200, 400, 800, 1600, 3200, 3200};
    for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(retry_delay(i).count(), expected_ms[i]);

    auto rep = [](bool ok, ConnectErrorKind k, std::string m = "") { return AttemptReport{ok, m, k}; };
    auto s = open_sessions_summary({rep(true, ConnectErrorKind::Other), rep(true, ConnectErrorKind::Other),
                                    rep(false, ConnectErrorKind::Refused)});
    EXPECT_TRUE(s.likelyMaxUsers);
    EXPECT_EQ(s.headline, "1 of 3 sessions failed. Max number of users likely reached.");
    s = open_sessions_summary({rep(false, ConnectErrorKind::Refused), rep(false, ConnectErrorKind::Refused)});
    EXPECT_FALSE(s.likelyMaxUsers);
    EXPECT_EQ(s.headline, "0 connected, 2 failed.");
    s = open_sessions_summary({});
    EXPECT_EQ(s.headline, "No sessions were opened.");
    EXPECT_EQ(s.total, 0u);
    s = open_sessions_summary({rep(true, ConnectErrorKind::Other)});
    EXPECT_EQ(s.headline, "All 1 sessions connected.");
    s = open_sessions_summary({rep(true, ConnectErrorKind::Other), rep(false, ConnectErrorKind::Auth),
                               rep(false, ConnectErrorKind::Reset)});
    EXPECT_FALSE(s.likelyMaxUsers);
}

TEST(ConnectFailures, RetriesOnlyTransientFailures) {
    // A closed loopback port refuses at once: with one retry the operation
    // waits 200 ms before its second attempt.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    ConnectTarget t{2, "127.0.0.1", 1, ntohs(a.sin_port), std::nullopt};
    auto t0 = std::chrono::steady_clock::now();
    auto r = connect_with_retries(t);
    auto waited = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message.rfind("Connection refused by 127.0.0.1:", 0), 0u) << r.error().message;
    EXPECT_GE(waited, std::chrono::milliseconds(200));

    std::atomic<bool> cancel{true};
    t.retries = 5;
    auto cancelled = connect_with_retries(t, &cancel);
    ASSERT_FALSE(cancelled.ok());
}

// The resolver would stop at the NUL and reach 127.0.0.1, while lists and log
// names show the whole text: the connect is refused before any socket.
TEST(ProfileChecks, HostWithANulNeverConnects) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    ConnectTarget t;
    t.host = std::string("127.0.0.1\0.evil.example", 23);
    t.port = ntohs(a.sin_port);
    t.timeout_s = 2;
    auto sock = connect_with_retries(t);
    ASSERT_FALSE(sock.ok());
    EXPECT_EQ(sock.error().code, "invalid_host");
    EXPECT_EQ(sock.error().message.rfind("The host contains a control character", 0), 0u) << sock.error().message;
    EXPECT_LT(::accept(listener, nullptr, nullptr), 0);  // nobody came
    ::close(listener);
}
