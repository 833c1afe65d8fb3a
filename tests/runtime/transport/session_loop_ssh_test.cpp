// SSH sessions opened like Telnet ones, through the real open step and run
// loop, against OpenSSH's sshd on loopback: the device simulator behind a
// ForceCommand user and a plain shell user.
#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "peers/peer_process.hpp"
#include "base/base64.hpp"
#include "base/one_shot.hpp"
#include "runtime/session_driver.hpp"
#include "runtime/session/session_loop.hpp"
#include "runtime/session/session_sftp.hpp"
#include "ssh/sftp.hpp"
#include "support/proc_children.hpp"

namespace qv::runtime {
namespace {

using test::PeerProcess;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class SshSession : public test::SharedPeerTest<SshSession, testing::SessionDriverTest> {
public:
    static std::vector<std::string> peer_args() { return {"sshd"}; }

protected:

    ConnectRequest ssh_profile(const std::string& user) const {
        ConnectRequest p;
        p.protocol = Protocol::Ssh;
        p.host = peer_->host();
        p.port = static_cast<std::uint16_t>(peer_->port());
        p.username = user;
        p.password = peer_->str("password");
        for (const auto& [k, fp] : peer_->info()["fingerprints"].items()) p.hostKeys.push_back(fp.get<std::string>());
        p.logEnabled = false;
        return p;
    }

    std::vector<pid_t> sshd_sessions() const { return test::child_pids(peer_->pid()); }
};

TEST_F(SshSession, DeviceOutputArrivesAsEventsAndCloseLeavesNoSshdChild) {
    const auto before = sshd_sessions();
    auto outcome = open(ssh_profile(peer_->str("devsim_user")));
    auto* info = std::get_if<SessionInfo>(&outcome);
    ASSERT_NE(info, nullptr) << std::get<ConnectFailure>(outcome).message;
    EXPECT_EQ(info->protocol, Protocol::Ssh);
    EXPECT_FALSE(info->crypto.kex.empty());
    EXPECT_FALSE(info->crypto.cipher.empty());
    EXPECT_TRUE(info->request.password.empty());
    const std::string id = info->id;
    ASSERT_TRUE(is_live(id));

    wait_output(id, "R1>");
    type(id, "lines 3\r");
    wait_output(id, "line 3");
    // The same bytes went out as "data" events, in order.
    std::string from_events;
    ASSERT_TRUE(wait_until([&] {
        from_events.clear();
        for (const auto& d : events_->of<events::Data>())
            if (d.id == id) from_events += base64_decode(d.b64).value_or("");
        return from_events.find("line 3") != std::string::npos;
    }));
    EXPECT_NE(from_events.find("R1>"), std::string::npos);

    // sshd's process for this connection: the child that was not there before.
    std::vector<pid_t> ours;
    for (pid_t c : sshd_sessions())
        if (std::find(before.begin(), before.end(), c) == before.end()) ours.push_back(c);
    ASSERT_FALSE(ours.empty());
    ASSERT_TRUE(rt().close_session(id).ok());
    ASSERT_TRUE(wait_until([&] { return !is_live(id); }));
    EXPECT_TRUE(wait_until(
        [&] {
            const auto now = sshd_sessions();
            return std::none_of(ours.begin(), ours.end(),
                                [&](pid_t c) { return std::find(now.begin(), now.end(), c) != now.end(); });
        },
        5s));
}

TEST_F(SshSession, ResizeCheckAndSftpOnAShell) {
    ConnectRequest p = ssh_profile(peer_->str("user"));
    p.cols = 90;
    p.rows = 20;
    // Each session has a thread of its own; every one of them learns what
    // its connection negotiated.
    for (int i = 0; i < 2; ++i) {
        auto other = open(ssh_profile(peer_->str("user")));
        auto* info = std::get_if<SessionInfo>(&other);
        ASSERT_NE(info, nullptr);
        EXPECT_FALSE(info->crypto.kex.empty()) << i;
        EXPECT_FALSE(info->crypto.hostKey.empty()) << i;
        ASSERT_TRUE(rt().close_session(info->id).ok());
    }
    const std::string id = open_ok(p);
    ASSERT_FALSE(id.empty());
    type(id, "stty size\r");
    wait_output(id, "20 90");
    ASSERT_TRUE(rt().send_session_command(id, cmd::Resize{0, 0}).ok());
    type(id, "stty size; echo sized\r");
    wait_output(id, "1 1\r\nsized");
    ASSERT_TRUE(rt().send_session_command(id, cmd::Resize{132, 43}).ok());
    type(id, "stty size\r");
    wait_output(id, "43 132");

    // The session check runs beside the shell ("uname -s" for vendor auto).
    auto [tx, rx] = one_shot<qv::Result<std::string>>();
    ASSERT_TRUE(rt().send_session_command(id, cmd::TimedProbe{{}, 1s, std::move(tx)}).ok());
    qv::Result<std::string> got = std::string();
    ASSERT_EQ(rx.recv_until(got, steady_wait_clock(), steady_wait_clock().now() + 10s), RecvStatus::Ready);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, "Linux\n");

    std::string tmpl = (fs::temp_directory_path() / "qv-ssh-session-XXXXXX").string();
    const fs::path dir = ::mkdtemp(tmpl.data());
    fs::permissions(dir, fs::perms::all);
    const std::string payload(70000, 'z');
    std::ofstream(dir / "local", std::ios::binary) << payload;
    auto put = sftp_on_session(rt(), id, (dir / "local").string(), (dir / "remote").string(), true);
    ASSERT_TRUE(put) << put.error().message;
    auto get = sftp_on_session(rt(), id, (dir / "back").string(), (dir / "remote").string(), false);
    ASSERT_TRUE(get) << get.error().message;
    EXPECT_EQ(read_file(dir / "back"), payload);
    auto missing = sftp_on_session(rt(), id, (dir / "x").string(), (dir / "missing").string(), false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "Could not read " + (dir / "missing").string() + " on the server: no such file. Check the remote path.");
    fs::remove_all(dir);

    // The shell goes on after the check and the transfers.
    type(id, "echo still-$((6*7))\r");
    wait_output(id, "still-42");
}

// exit at bash over SSH: the shell ends, sshd closes the channel cleanly, and
// the session ends there even with reconnects on; nobody signs in again.
TEST_F(SshSession, ExitAtTheShellEndsTheSessionWithoutReconnecting) {
    ConnectRequest p = ssh_profile(peer_->str("user"));
    p.autoReconnect = true;
    OpenOptions o;
    o.loop.reconnect_first_delay = std::chrono::milliseconds(50);
    const std::string id = open_ok(p, o);
    ASSERT_FALSE(id.empty());
    type(id, "echo QV-IN\r");
    wait_output(id, "QV-IN\r\n");
    type(id, "exit\r");
    ASSERT_TRUE(wait_until([&] { return !is_live(id); }));
    std::optional<events::Ended> ended;
    for (auto& e : events_->of<events::Ended>())
        if (e.id == id) ended = e;
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->message, "The session ended.");
    EXPECT_TRUE(ended->cleanClose);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(events_->of<events::Link>().empty());
}

TEST_F(SshSession, OpenFailuresComeBackAsTheStartSaysThem) {
    const struct {
        const char* name;
        const char* host;
        const char* user;
        std::string text;
    } cases[] = {
        {"serial path", "/dev/ttyS0", "admin", "/dev/ttyS0 is a serial port. Switch the protocol to Serial."},
        {"no user", "127.0.0.1", "",
         "SSH needs a username. Type one, pass --user, or set User for this host in ~/.ssh/config."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectRequest p = ssh_profile(c.user);
        p.host = c.host;
        auto outcome = open(p);
        auto* f = std::get_if<ConnectFailure>(&outcome);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->message, c.text);
    }
    EXPECT_TRUE(wait_until([&] { return rt().list_live_sessions().empty(); }));
}

// A device behind sshd that stops reading after its prompt: the server's
// window closes, typed bytes wait in the session, and a close still ends it.
class SshStalledDevice : public testing::SessionDriverTest {};

TEST_F(SshStalledDevice, TypingIntoAClosedWindowNeverHoldsTheLoop) {
    auto peer = PeerProcess::start({"sshd", "--devsim-args", "--mode ios --stop-reading"});
    QV_REQUIRE_PEER(peer);
    ConnectRequest p;
    p.protocol = Protocol::Ssh;
    p.host = peer.host();
    p.port = static_cast<std::uint16_t>(peer.port());
    p.username = peer.str("devsim_user");
    p.password = peer.str("password");
    for (const auto& [k, fp] : peer.info()["fingerprints"].items()) p.hostKeys.push_back(fp.get<std::string>());
    p.logEnabled = false;
    const std::string id = open_ok(p);
    ASSERT_FALSE(id.empty());
    wait_output(id, "R1>");
    ASSERT_TRUE(wait_until([&] { return !journal(peer.str("devsim_journal"), "stop-reading").empty(); }));

    const std::vector<std::uint8_t> typed(10u << 20, 'a');
    ASSERT_TRUE(rt().send_session_input(id, typed).ok());
    std::this_thread::sleep_for(200ms);
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(rt().close_session(id).ok());
    auto ended = events_->wait_for<qv::events::Ended>();
    const auto took = std::chrono::steady_clock::now() - asked;
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->message, "Disconnected.");
    EXPECT_LT(took, 1s);
}

}  // namespace
}  // namespace qv::runtime
