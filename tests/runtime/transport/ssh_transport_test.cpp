// The SSH session start and transport against OpenSSH's sshd on loopback:
// the checks made before any connection attempt, the time limits and the
// retry rule, then shell, resize, keepalive, checks, SFTP and close.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/atomic_file.hpp"
#include "runtime/transport/ssh_session_start.hpp"
#include "ssh/sftp.hpp"
#include "ssh/ssh_connection.hpp"
#include "ssh/ssh_errors.hpp"
#include "ssh/ssh_peer.hpp"
#include "support/proc_children.hpp"
#include "support/process_env.hpp"

namespace qv::runtime {
namespace {

using test::PeerProcess;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A TCP listener nobody serves: whether anything tried to connect.
struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
    bool someone_knocked() const {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 200) > 0;
    }
};

TEST(SshStart, RefusesBeforeAnyConnectionAttempt) {
    Listener l;
    // A home of our own: its OpenSSH config names one alias, nothing else.
    std::string tmpl = (fs::temp_directory_path() / "qv-home-XXXXXX").string();
    const fs::path home = ::mkdtemp(tmpl.data());
    fs::create_directories(home / ".ssh");
    std::ofstream(home / ".ssh" / "config") << "Host console1\n    HostName /dev/ttyUSB0\n    User admin\n";
    test::ScopedEnv env({{"HOME", home.string()}});
    const struct {
        const char* name;
        const char* host;
        const char* user;
        const char* terminal;
        std::string text;
    } cases[] = {
        {"serial host", "/dev/ttyS0", "admin", "", "/dev/ttyS0 is a serial port. Switch the protocol to Serial."},
        {"COM-style host", "COM3", "admin", "", "COM3 is a serial port. Switch the protocol to Serial."},
        {"alias of a serial path", "console1", "", "", "/dev/ttyUSB0 is a serial port. Switch the protocol to Serial."},
        {"empty user", "127.0.0.1", "", "", std::string(ssh_start_texts::kNeedsUser)},
        {"blank user", "127.0.0.1", " \t", "", std::string(ssh_start_texts::kNeedsUser)},
        {"bad terminal", "127.0.0.1", "admin", "wyse60",
         "Unknown terminal type \"wyse60\". Use xterm-256color, vt100, vt220, or ansi."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectRequest p;
        p.host = c.host;
        p.port = l.port;
        p.username = c.user;
        p.terminalType = c.terminal;
        p.hostKeyPolicy = "accept-new";
        auto r = open_ssh_with_retry(SshStartContext{}, p);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, c.text);
    }
    EXPECT_FALSE(l.someone_knocked());
    fs::remove_all(home);
}

TEST(SshStart, TimeLimits) {
    const struct {
        std::uint32_t t, tcp, overall;
    } cases[] = {{0, 12, 17}, {1, 1, 6}, {10, 10, 15}, {114, 114, 119}, {115, 115, 120},
                 {116, 116, 120}, {119, 119, 120}, {120, 120, 120}, {200, 120, 120}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(ssh_time_limits(c.t), (SshTimeLimits{std::chrono::seconds(c.tcp), std::chrono::seconds(c.overall)}));
    }
}

TEST(SshStart, RetryOnlyWhenNoCredentialWasThereUnderAcceptNew) {
    const std::string no_credential(ssh::kNoMethodSentence);
    const struct {
        const char* policy;
        bool cli_mode, accept_changed;
        std::string text;
        bool retry;
    } cases[] = {
        {"accept-new", false, false, no_credential, true},
        {"TOFU", false, false, "Is ssh-agent running?", true},
        {"trust", false, false, "set IdentityFile in the config", true},
        {"accept-new", false, false, "SSH_AUTH_SOCK is not set", true},
        {"prompt", false, false, no_credential, false},
        {"ask", false, false, no_credential, false},
        {"refuse", false, false, no_credential, false},
        {"", false, false, no_credential, false},  // the window's default
        {"", true, true, no_credential, true},     // command line, changed keys accepted
        {"whatever", true, true, no_credential, true},
        {"", true, false, no_credential, false},
        {"accept-new", false, false, "The device rejected your key. ssh-agent had none.", false},
        {"accept-new", false, false, "Wrong code. Enter the verification code (ssh-agent).", false},
        {"accept-new", false, false, "Check authorized_keys; ssh-agent", false},
        {"accept-new", false, false, std::string(ssh::kAuthLikelyFailed) + " ssh-agent", false},
        {"accept-new", false, false, "Connection refused", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.policy) + " / " + c.text);
        ConnectRequest p;
        p.hostKeyPolicy = c.policy;
        p.cliMode = c.cli_mode;
        p.acceptChangedHostKey = c.accept_changed;
        EXPECT_EQ(ssh_retry_wanted(p, c.text), c.retry);
    }
}

std::vector<std::string> fingerprints(const PeerProcess& peer) {
    std::vector<std::string> out;
    for (const auto& [k, fp] : peer.info()["fingerprints"].items()) out.push_back(fp.get<std::string>());
    return out;
}

ConnectRequest shell_profile(const PeerProcess& peer) {
    ConnectRequest p;
    p.host = peer.host();
    p.port = static_cast<std::uint16_t>(peer.port());
    p.username = peer.str("user");
    p.password = peer.str("password");
    p.hostKeys = fingerprints(peer);
    p.hostKeyPolicy = "refuse";
    return p;
}

int count_lines_with(const std::string& text, const std::string& needle) {
    int n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Reads from the transport until `needle` shows or `limit` passes.
bool read_until(SshTransport& t, std::string& out, const std::string& needle, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto r = t.receive();
        out += r.data;
        if (out.find(needle) != std::string::npos) return true;
        if (r.closed || std::chrono::steady_clock::now() >= until) return false;
        pollfd p{t.wait_fd(), POLLIN, 0};
        ::poll(&p, 1, 100);
    }
}

class SshTransportPeer : public test::SharedPeerTest<SshTransportPeer> {
public:
    static std::vector<std::string> peer_args() { return {"sshd"}; }
};

TEST_F(SshTransportPeer, AcceptNewWithoutAnyCredentialTriesTwicePromptOnce) {
    const struct {
        const char* policy;
        int attempts;
    } cases[] = {{"accept-new", 2}, {"prompt", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.policy);
        const std::string before = test::read_text_file(peer_->str("log"));
        ConnectRequest p = shell_profile(*peer_);
        p.password.clear();
        p.hostKeyPolicy = c.policy;
        auto r = open_ssh_with_retry(SshStartContext{}, p);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().message.find("ssh-agent"), std::string::npos) << r.error().message;
        std::this_thread::sleep_for(300ms);  // sshd writes its log line after the client has gone
        const std::string log = test::read_text_file(peer_->str("log")).substr(before.size());
        EXPECT_EQ(count_lines_with(log, "Connection from 127.0.0.1"), c.attempts) << log;
    }
}

TEST_F(SshTransportPeer, KeyAgainstThePinIsRefusedByTheHostKeyPolicy) {
    ConnectRequest p = shell_profile(*peer_);
    p.hostKeys = {"SHA256:not-this-one"};
    auto r = ssh_session_start(SshStartContext{}, p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, "hostkey");
    EXPECT_TRUE(r.error().message.starts_with("HOST KEY MISMATCH for " + peer_->host() + ":")) << r.error().message;
}

TEST_F(SshTransportPeer, ShellResizeKeepaliveCheckSftpAndClose) {
    const auto sessions_before = test::child_pids(peer_->pid());
    ConnectRequest p = shell_profile(*peer_);
    p.cols = 0;  // counts as 1 until the resize below
    p.rows = 0;
    auto t = ssh_session_start(SshStartContext{}, p);
    ASSERT_TRUE(t.ok()) << t.error().message;
    SshTransport& ssh = **t;
    EXPECT_EQ(ssh.protocol(), Protocol::Ssh);
    EXPECT_FALSE(ssh.connection().crypto().kex.empty());
    std::string out;

    ASSERT_TRUE(send_data(ssh, "echo TERM=$TERM; stty size\n").ok());
    EXPECT_TRUE(read_until(ssh, out, "\r\n1 1\r\n")) << out;
    EXPECT_NE(out.find("TERM=xterm-256color"), std::string::npos) << out;
    ASSERT_TRUE(resize_transport(ssh, 132, 40).ok());
    ASSERT_TRUE(send_data(ssh, "stty size\n").ok());
    EXPECT_TRUE(read_until(ssh, out, "40 132")) << out;

    EXPECT_TRUE(send_keepalive(ssh, KeepaliveAction{KeepaliveAction::Kind::SshIgnore, {}}).ok());
    EXPECT_TRUE(send_keepalive(ssh, KeepaliveAction{KeepaliveAction::Kind::TelnetNop, {}}).ok());  // not SSH's: nothing sent

    auto check = run_check_command(ssh, "sh -c 'echo checked; kill -TERM $$'");
    ASSERT_TRUE(check.ok()) << check.error().message;
    EXPECT_EQ(check->output, "checked\n");
    EXPECT_TRUE(check->exit_known);
    EXPECT_EQ(check->exit_code, 143);
    auto slow = run_check_command(ssh, "echo partial; sleep 5");
    ASSERT_TRUE(slow.ok());
    EXPECT_EQ(slow->output, "partial\n");
    EXPECT_FALSE(slow->exit_known);

    // SFTP with local files, through the transport.
    std::string tmpl = (fs::temp_directory_path() / "qv-ssht-XXXXXX").string();
    const fs::path dir = ::mkdtemp(tmpl.data());
    fs::permissions(dir, fs::perms::all);
    const std::string payload(100000, 'q');
    ASSERT_TRUE(platform::write_file_atomic(dir / "local", payload, 0644).ok());
    auto put = ssh.sftp({"put", (dir / "local").string(), (dir / "remote").string(), false, {}});
    ASSERT_TRUE(put.ok()) << put.error().message;
    EXPECT_EQ(*put, "Uploaded 100000 bytes to " + (dir / "remote").string() + ".");
    auto get = ssh.sftp({"get", (dir / "back").string(), (dir / "remote").string(), false, {}});
    ASSERT_TRUE(get.ok()) << get.error().message;
    EXPECT_EQ(platform::read_file_bytes(dir / "back"), payload);
    auto missing = ssh.sftp({"get", (dir / "never").string(), (dir / "nothing-here").string(), false, {}});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "Could not read " + (dir / "nothing-here").string() +
                                           " on the server: no such file. Check the remote path.");
    EXPECT_FALSE(fs::exists(dir / "never"));
    auto unreadable = ssh.sftp({"put", (dir / "no-such-local").string(), (dir / "r2").string(), false, {}});
    ASSERT_FALSE(unreadable.ok());
    EXPECT_NE(unreadable.error().message.find("Could not read the local file"), std::string::npos);
    fs::remove_all(dir);

    // The shell still answers after all that.
    ASSERT_TRUE(send_data(ssh, "echo still-$((40+2))\n").ok());
    EXPECT_TRUE(read_until(ssh, out, "still-42")) << out;

    // sshd's process for this connection (a child that was not there
    // before) goes away with the connection.
    std::vector<pid_t> ours;
    for (pid_t c : test::child_pids(peer_->pid()))
        if (std::find(sessions_before.begin(), sessions_before.end(), c) == sessions_before.end()) ours.push_back(c);
    ASSERT_FALSE(ours.empty());
    close_transport(ssh);
    t->reset();
    auto alive = [&] {
        const auto now = test::child_pids(peer_->pid());
        return std::any_of(ours.begin(), ours.end(),
                           [&](pid_t c) { return std::find(now.begin(), now.end(), c) != now.end(); });
    };
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (alive() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(alive());
}

TEST_F(SshTransportPeer, TerminalTypeFromProfileOrSettingsAndSourceAddress) {
    const struct {
        const char* profile;
        const char* settings;
        const char* term;
    } cases[] = {{"vt100", "", "vt100"}, {"", "vt220", "vt220"}, {"", "", "xterm-256color"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.term);
        ConnectRequest p = shell_profile(*peer_);
        p.terminalType = c.profile;
        SshStartContext ctx;
        ctx.settings.terminalType = c.settings;
        auto t = ssh_session_start(ctx, p);
        ASSERT_TRUE(t.ok()) << t.error().message;
        std::string out;
        ASSERT_TRUE(send_data(**t, "echo T=$TERM.\n").ok());
        EXPECT_TRUE(read_until(**t, out, std::string("T=") + c.term + ".")) << out;
    }

    const std::string before = test::read_text_file(peer_->str("log"));
    ConnectRequest p = shell_profile(*peer_);
    p.sourceIp = "127.0.0.2";
    auto t = ssh_session_start(SshStartContext{}, p);
    ASSERT_TRUE(t.ok()) << t.error().message;
    std::string out;
    ASSERT_TRUE(send_data(**t, "echo from=${SSH_CLIENT%% *}.\n").ok());
    EXPECT_TRUE(read_until(**t, out, "from=127.0.0.2.")) << out;
    const std::string log = test::read_text_file(peer_->str("log")).substr(before.size());
    EXPECT_NE(log.find("Connection from 127.0.0.2"), std::string::npos) << log;
}

}  // namespace
}  // namespace qv::runtime
