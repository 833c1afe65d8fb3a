// SSH connect, sign-in and shell against a real OpenSSH sshd on loopback.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include <poll.h>

#include <gtest/gtest.h>

#include "net/connect_failure.hpp"
#include "ssh/ssh_connection.hpp"
#include "ssh/ssh_errors.hpp"
#include "ssh_peer.hpp"

namespace qv::ssh {
namespace {

using test::peer_options;
using test::PeerProcess;
using test::pump_until;
using namespace std::chrono_literals;

// Descriptors open in this process: a connection must not leak its socket.
int open_fds() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

int count_of(const std::string& text, const std::string& needle) {
    int n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

class ModernSshd : public test::SharedPeerTest<ModernSshd> {
public:
    static std::vector<std::string> peer_args() { return {"sshd", "--silent"}; }
};

// A prompter that answers with fixed texts, after an optional wait.
class FixedPrompter : public SignInPrompter {
public:
    FixedPrompter(std::vector<std::string> answers, std::chrono::milliseconds wait = 0ms)
        : answers_(std::move(answers)), wait_(wait) {}
    bool can_prompt() const override { return true; }
    Result<std::vector<std::string>> ask(const std::string& title, const std::string&,
                                         const std::vector<SignInPromptItem>& prompts) override {
        titles.push_back(title);
        for (const auto& p : prompts) prompt_texts.push_back(p.prompt);
        std::this_thread::sleep_for(wait_);
        return answers_;
    }
    std::vector<std::string> titles, prompt_texts;

private:
    std::vector<std::string> answers_;
    std::chrono::milliseconds wait_;
};

TEST_F(ModernSshd, PasswordShellGetsTerminalTypeAndSize) {
    const int fds_before = open_fds();
    std::vector<std::string> log;
    auto o = peer_options(*peer_, &log);
    o.cols = 132;
    o.rows = 40;
    int signed_in = 0;
    o.on_signed_in = [&signed_in]() -> Status {
        ++signed_in;
        return {};
    };
    auto c = SshConnection::open(std::move(o));
    ASSERT_TRUE(c.ok()) << c.error().message;
    auto& conn = **c;
    EXPECT_EQ(signed_in, 1);
    EXPECT_EQ(conn.crypto().kex, "curve25519-sha256");
    EXPECT_EQ(conn.crypto().hostKey, "ssh-ed25519");
    EXPECT_FALSE(conn.crypto().legacy);
    EXPECT_FALSE(conn.crypto().postQuantum);
    EXPECT_FALSE(conn.legacy_notice().has_value());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "kex=curve25519-sha256 cipher=" + conn.crypto().cipher + " hostkey=ssh-ed25519 mac=" +
                          conn.crypto().mac);

    std::string out;
    ASSERT_TRUE(conn.write("echo T=$TERM; stty size | sed 's/^/S=/'\n").ok());
    EXPECT_TRUE(pump_until(conn, out, "S=40 132")) << out;
    EXPECT_NE(out.find("T=xterm-256color"), std::string::npos) << out;

    ASSERT_TRUE(conn.resize(100, 30).ok());
    ASSERT_TRUE(conn.write("stty size | sed 's/^/R=/'\n").ok());
    EXPECT_TRUE(pump_until(conn, out, "R=30 100")) << out;

    ASSERT_TRUE(conn.write("exit 3\n").ok());
    bool ended = false;
    pump_until(conn, out, "\x01never", 10s, &ended);
    EXPECT_TRUE(ended);
    auto last = conn.read_available();
    ASSERT_TRUE(last.ok());
    EXPECT_TRUE(last->ended);
    EXPECT_EQ(last->exit_status, std::optional<int>(3));
    c = make_error("closed");
    EXPECT_EQ(open_fds(), fds_before);
}

TEST_F(ModernSshd, TerminalTypeAndNoTerminal) {
    struct Case {
        const char* name;
        bool pty;
        std::string type;
        std::string expect;
    } cases[] = {
        {"own type", true, "vt100", "T=vt100"},
        {"no terminal", false, "xterm-256color", "Y=not a tty"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto o = peer_options(*peer_);
        o.want_pty = k.pty;
        o.terminal_type = k.type;
        auto c = SshConnection::open(std::move(o));
        ASSERT_TRUE(c.ok()) << c.error().message;
        std::string out;
        ASSERT_TRUE((*c)->write("echo T=$TERM; echo Y=$(tty)\n").ok());
        EXPECT_TRUE(pump_until(**c, out, k.expect)) << out;
    }
}

// sshd passes a break on to the terminal it made; on a channel without one
// the break is refused before anything is sent.
TEST_F(ModernSshd, BreakNeedsATerminal) {
    for (bool pty : {true, false}) {
        SCOPED_TRACE(pty ? "terminal" : "no terminal");
        auto o = peer_options(*peer_);
        o.want_pty = pty;
        auto c = SshConnection::open(std::move(o));
        ASSERT_TRUE(c.ok()) << c.error().message;
        auto sent = (*c)->send_break(300);
        if (pty) {
            EXPECT_TRUE(sent.ok()) << sent.error().message;
        } else {
            ASSERT_FALSE(sent.ok());
            EXPECT_EQ(sent.error().message, kBreakNeedsTerminal);
        }
        // The shell goes on either way.
        std::string out;
        ASSERT_TRUE((*c)->write("echo B=alive\n").ok());
        EXPECT_TRUE(pump_until(**c, out, "B=alive")) << out;
    }
}

TEST_F(ModernSshd, WrongPasswordIsTriedOnceAndNamesTheAccount) {
    const std::string canary = "Canary-Pw-7f3a9";
    const int fds_before = open_fds();
    std::vector<std::string> log, library;
    auto o = peer_options(*peer_, &log);
    o.password = canary;
    o.library_log = [&library](std::string_view l) { library.emplace_back(l); };
    o.on_signed_in = []() -> Status {
        ADD_FAILURE() << "a refused sign-in must not save the host key";
        return {};
    };
    auto c = SshConnection::open(std::move(o));
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().message, "Authentication failed for user qvtest.");
    EXPECT_EQ(c.error().code, "auth");
    EXPECT_EQ(net::classify_connect_error_text(c.error().message), ConnectErrorKind::Auth);
    EXPECT_EQ(open_fds(), fds_before);
    std::this_thread::sleep_for(300ms);  // sshd writes its log line after answering
    std::string sshd_log = test::read_text_file(peer_->str("log"));
    EXPECT_EQ(count_of(sshd_log, "Failed password for qvtest"), 1) << sshd_log;
    EXPECT_EQ(sshd_log.find(canary), std::string::npos);
    for (const auto& l : log) EXPECT_EQ(l.find(canary), std::string::npos) << l;
    ASSERT_FALSE(library.empty());
    for (const auto& l : library) EXPECT_EQ(l.find(canary), std::string::npos) << l;
}

TEST_F(ModernSshd, PromptedPasswordPausesTheOpenDeadline) {
    // Overall deadline 1 + 5 s; the person takes longer than that to answer.
    FixedPrompter person({peer_->str("password")}, 6500ms);
    auto o = peer_options(*peer_);
    o.password.clear();
    o.connect_timeout_s = 1;
    o.prompter = &person;
    auto c = SshConnection::open(std::move(o));
    ASSERT_TRUE(c.ok()) << c.error().message;
    ASSERT_EQ(person.titles.size(), 1u);
    EXPECT_EQ(person.titles[0], "Password for qvtest");
    EXPECT_EQ(person.prompt_texts, std::vector<std::string>{"Password"});
}

TEST_F(ModernSshd, PromptOutcomes) {
    struct Case {
        const char* name;
        std::vector<std::string> answers;
        std::string expect;
    } cases[] = {
        {"cancelled", {}, "Sign-in was cancelled."},
        // An empty answer skips the password method; nothing else is offered.
        {"empty answer", {""}, std::string(kNoMethodSentence) + " ssh-agent (SSH_AUTH_SOCK) will be tried."},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        FixedPrompter person(k.answers);
        auto o = peer_options(*peer_);
        o.password.clear();
        o.prompter = &person;
        auto c = SshConnection::open(std::move(o));
        ASSERT_FALSE(c.ok());
        EXPECT_EQ(c.error().message, k.expect);
    }
}

TEST_F(ModernSshd, RefusedHostKeyStopsBeforeSignIn) {
    auto signed_in = [&] {
        std::string l = test::read_text_file(peer_->str("log"));
        return count_of(l, "Failed password") + count_of(l, "Accepted password");
    };
    const int before = signed_in();
    auto o = peer_options(*peer_);
    o.verify_host_key = [](const HostKeyView& k, OpenDeadline&) -> Status {
        EXPECT_TRUE(k.sha256.starts_with("SHA256:")) << k.sha256;
        EXPECT_EQ(k.key_type, "ssh-ed25519");
        return make_error("refused for the test");
    };
    auto c = SshConnection::open(std::move(o));
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().message, "refused for the test");
    EXPECT_EQ(c.error().code, "hostkey");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(signed_in(), before);
}

TEST_F(ModernSshd, ServerEndingTheConnectionGivesTheErrorAsCloseReason) {
    auto c = SshConnection::open(peer_options(*peer_));
    ASSERT_TRUE(c.ok()) << c.error().message;
    std::string out;
    // The shell's parent is the session's sshd process: killing it drops
    // the TCP connection without a disconnect message.
    ASSERT_TRUE((*c)->write("kill -9 $PPID\n").ok());
    bool ended = false;
    pump_until(**c, out, "\x01never", 10s, &ended);
    EXPECT_TRUE(ended);
    auto reason = (*c)->close_reason();
    ASSERT_TRUE(reason.has_value());
    EXPECT_FALSE(reason->empty());
    EXPECT_EQ(reason->find("The server disconnected"), std::string::npos) << *reason;
}

TEST_F(ModernSshd, ServerOpenedAgentChannelsAreRefusedAndCounted) {
    auto o = peer_options(*peer_);
    o.agent_forward = true;
    auto c = SshConnection::open(std::move(o));
    ASSERT_TRUE(c.ok()) << c.error().message;
    std::string out;
    ASSERT_TRUE((*c)->write("ssh-add -l; ssh-add -l; echo DONE=$((1+1))\n").ok());
    EXPECT_TRUE(pump_until(**c, out, "DONE=2")) << out;
    EXPECT_EQ((*c)->agent_channel_count(), 2u);
    ASSERT_TRUE((*c)->write("echo ALIVE=$((2+2))\n").ok());
    EXPECT_TRUE(pump_until(**c, out, "ALIVE=4")) << out;
}

TEST_F(ModernSshd, KeepaliveGivesUpWhenTheServerStopsAnswering) {
    auto o = peer_options(*peer_);
    o.keepalive.interval_s = 1;
    o.keepalive.max_count = 2;
    auto c = SshConnection::open(std::move(o));
    ASSERT_TRUE(c.ok()) << c.error().message;
    auto& conn = **c;
    std::string out;
    // Answered keepalives keep the link up.
    auto until = std::chrono::steady_clock::now() + 3500ms;
    while (std::chrono::steady_clock::now() < until) pump_until(conn, out, "\x01never", 200ms);
    EXPECT_FALSE(conn.close_reason().has_value());
    // Freeze the session's sshd process: nothing answers any more.
    ASSERT_TRUE(conn.write("kill -STOP $PPID\n").ok());
    until = std::chrono::steady_clock::now() + 6s;
    while (std::chrono::steady_clock::now() < until && !conn.close_reason()) pump_until(conn, out, "\x01never", 200ms);
    EXPECT_EQ(conn.close_reason().value_or(""), keepalive_gave_up_text(2));
}

// A throwaway listener that answers the SSH banner with a disconnect
// message, as some devices do when they turn a client away. OpenSSH never
// sends an empty description, so this stands in for such a server.
class DisconnectingServer {
public:
    explicit DisconnectingServer(std::string description) : description_(std::move(description)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~DisconnectingServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }

private:
    void serve() {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::string banner = "SSH-2.0-TestDevice\r\n";
        (void)!::write(c, banner.data(), banner.size());
        char buf[512];
        // Wait for the client's banner and the start of its KEXINIT, so the
        // disconnect comes where a device would send it, whatever the timing.
        std::string got;
        auto until_kexinit = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < until_kexinit) {
            auto nl = got.find("\r\n");
            if (nl != std::string::npos && got.size() >= nl + 2 + 6) break;
            ssize_t n = ::read(c, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        // SSH_MSG_DISCONNECT before key exchange: an unencrypted packet.
        std::string payload;
        payload += char(1);
        auto u32 = [&](std::uint32_t v) {
            for (int s = 24; s >= 0; s -= 8) payload += char((v >> s) & 0xff);
        };
        u32(11);  // SSH_DISCONNECT_BY_APPLICATION
        u32(static_cast<std::uint32_t>(description_.size()));
        payload += description_;
        u32(0);
        std::size_t pad = 8 - ((5 + payload.size()) % 8);
        if (pad < 4) pad += 8;
        std::string packet;
        std::uint32_t plen = static_cast<std::uint32_t>(1 + payload.size() + pad);
        for (int s = 24; s >= 0; s -= 8) packet += char((plen >> s) & 0xff);
        packet += char(pad);
        packet += payload;
        packet += std::string(pad, '\0');
        (void)!::write(c, packet.data(), packet.size());
        // Read whatever the client still sends until it hangs up: closing
        // with unread bytes would reset the connection, and a slow client
        // could then see the reset before the disconnect message.
        pollfd p{c, POLLIN, 0};
        auto until = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < until && ::poll(&p, 1, 100) >= 0) {
            if (p.revents && ::read(c, buf, sizeof buf) <= 0) break;
        }
        ::close(c);
    }
    std::string description_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

TEST(SshServerDisconnect, DescriptionBecomesTheFailureText) {
    struct Case {
        const char* name;
        std::string description;
        std::string expect;
    } cases[] = {
        {"with reason", "  All lines are busy  ", "The server disconnected: All lines are busy"},
        {"empty reason", "", "The server disconnected."},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        DisconnectingServer server(k.description);
        SshConnectOptions o;
        o.host = "127.0.0.1";
        o.port = server.port();
        o.user = "nobody";
        o.verify_host_key = [](const HostKeyView&, OpenDeadline&) -> Status { return {}; };
        auto c = SshConnection::open(std::move(o));
        ASSERT_FALSE(c.ok());
        EXPECT_EQ(c.error().message, k.expect);
    }
}

}  // namespace
}  // namespace qv::ssh

namespace qv::ssh {
namespace {

using test::peer_options;
using test::PeerProcess;
using test::pump_until;

class LegacySshd : public test::SharedPeerTest<LegacySshd> {
public:
    static std::vector<std::string> peer_args() { return {"sshd", "--legacy"}; }
};

TEST_F(LegacySshd, LegacyOffNamesTheSetting) {
    auto c = SshConnection::open(peer_options(*peer_));
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().message, kLegacyDeviceHint);
}

TEST_F(LegacySshd, LegacyOnConnectsAndSaysWhatWasNegotiated) {
    std::vector<std::string> log;
    auto o = peer_options(*peer_, &log);
    o.legacy_device = true;
    auto c = SshConnection::open(std::move(o));
    ASSERT_TRUE(c.ok()) << c.error().message;
    const auto& crypto = (*c)->crypto();
    EXPECT_EQ(crypto.kex, "diffie-hellman-group14-sha1");
    EXPECT_EQ(crypto.hostKey, "ssh-rsa");
    EXPECT_EQ(crypto.cipher, "aes128-cbc");
    EXPECT_EQ(crypto.mac, "hmac-sha1");
    EXPECT_TRUE(crypto.legacy);
    EXPECT_EQ((*c)->legacy_notice().value_or(""),
              "Legacy Device is on. This session negotiated diffie-hellman-group14-sha1, ssh-rsa, aes128-cbc, "
              "hmac-sha1, which are older algorithms.");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "kex=diffie-hellman-group14-sha1 cipher=aes128-cbc hostkey=ssh-rsa mac=hmac-sha1");
}

// A modern server with Legacy Device on still negotiates modern names.
TEST(SshLegacyOnModernServer, NegotiatesModernAlgorithms) {
    auto peer = PeerProcess::start({"sshd"});
    QV_REQUIRE_PEER(peer);
    auto o = peer_options(peer);
    o.legacy_device = true;
    auto c = SshConnection::open(std::move(o));
    ASSERT_TRUE(c.ok()) << c.error().message;
    EXPECT_EQ((*c)->crypto().kex, "curve25519-sha256");
    EXPECT_FALSE((*c)->crypto().legacy);
    EXPECT_FALSE((*c)->legacy_notice().has_value());
}

// Group exchange, which libssh reports no name for through its API, and
// the key-exchange list we offer as sshd saw it.
TEST(SshGroupExchangeServer, ReportsKexNameAndOffersNoUnsupportedNames) {
    auto peer = PeerProcess::start(
        {"sshd", "--log-level", "DEBUG2", "--option", "KexAlgorithms diffie-hellman-group-exchange-sha256"});
    QV_REQUIRE_PEER(peer);
    auto c = SshConnection::open(peer_options(peer));
    ASSERT_TRUE(c.ok()) << c.error().message;
    EXPECT_EQ((*c)->crypto().kex, "diffie-hellman-group-exchange-sha256");
    EXPECT_FALSE((*c)->crypto().legacy);
    (*c)->close();

    std::string log = test::read_text_file(peer.str("log"));
    auto at = log.find("peer client KEXINIT proposal");
    ASSERT_NE(at, std::string::npos) << log.substr(0, 3000);
    auto kex_at = log.find("KEX algorithms: ", at);
    ASSERT_NE(kex_at, std::string::npos);
    std::string kex = log.substr(kex_at, log.find('\n', kex_at) - kex_at);
    EXPECT_NE(kex.find("curve25519-sha256"), std::string::npos) << kex;
    for (const char* absent : {"mlkem", "sntrup", "group15", "group17", "group14-sha1", "group1-sha1"})
        EXPECT_EQ(kex.find(absent), std::string::npos) << absent << " in " << kex;
}

// A re-key during the session is seen as a key exchange of its own.
TEST(SshRekeyingServer, RekeysReplaceTheNegotiatedRecord) {
    auto peer = PeerProcess::start({"sshd", "--option", "RekeyLimit 256K"});
    QV_REQUIRE_PEER(peer);
    auto o = peer_options(peer);
    o.want_pty = false;
    auto c = SshConnection::open(std::move(o));
    ASSERT_TRUE(c.ok()) << c.error().message;
    EXPECT_EQ((*c)->key_exchange_count(), 1u);
    std::string out;
    ASSERT_TRUE((*c)->write("head -c 2000000 /dev/zero | tr '\\0' x; echo; echo END=$((3*3))\n").ok());
    EXPECT_TRUE(pump_until(**c, out, "END=9", std::chrono::seconds(20)));
    EXPECT_GE((*c)->key_exchange_count(), 2u);
    ASSERT_TRUE((*c)->current_crypto().has_value());
    EXPECT_EQ((*c)->current_crypto()->kex, "curve25519-sha256");
}

// Closing the session while it opens ends the attempt at once.
TEST(SshSilentListener, CancelEndsTheAttempt) {
    auto peer = PeerProcess::start({"sshd", "--silent"});
    QV_REQUIRE_PEER(peer);
    std::atomic<bool> cancel{false};
    auto o = peer_options(peer);
    o.port = static_cast<std::uint16_t>(peer.integer("silent_port"));
    o.cancel = &cancel;
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    auto t0 = std::chrono::steady_clock::now();
    auto c = SshConnection::open(std::move(o));
    closer.join();
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().code, "cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

// The overall open deadline against a listener that accepts and never
// speaks: the connect timeout plus 5 s (12 s when the profile gives 0).
TEST(SshSilentListenerSlow, OverallDeadlineEndsTheHandshake) {
    auto peer = PeerProcess::start({"sshd", "--silent"});
    QV_REQUIRE_PEER(peer);
    struct Case {
        std::uint32_t timeout_s;
        double expect_s;
    } cases[] = {{0, 17}, {3, 8}};
    std::vector<std::thread> runs;
    std::vector<std::pair<Result<std::unique_ptr<SshConnection>>, double>> results;
    results.reserve(2);
    for (std::size_t i = 0; i < 2; ++i) results.emplace_back(make_error("not run"), 0.0);
    for (std::size_t i = 0; i < 2; ++i) {
        runs.emplace_back([&, i] {
            auto o = peer_options(peer);
            o.port = static_cast<std::uint16_t>(peer.integer("silent_port"));
            o.connect_timeout_s = cases[i].timeout_s;
            auto t0 = std::chrono::steady_clock::now();
            results[i].first = SshConnection::open(std::move(o));
            results[i].second = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        });
    }
    for (auto& t : runs) t.join();
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(cases[i].timeout_s);
        const auto& r = results[i].first;
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code, "connect_timeout");
        EXPECT_EQ(r.error().message, "Connection to 127.0.0.1:" + std::to_string(peer.integer("silent_port")) +
                                         " timed out. A firewall may be dropping the packets.");
        EXPECT_NEAR(results[i].second, cases[i].expect_s, 1.0);
    }
}

}  // namespace
}  // namespace qv::ssh
