// Presence probe and break on live SSH sessions, through the real open step
// and run loop, against sshd with the device simulator as ForceCommand.
#include <gtest/gtest.h>

#include "peers/peer_process.hpp"
#include "base/json.hpp"
#include "runtime/session/session_break.hpp"
#include "runtime/session_driver.hpp"

namespace qv::runtime {
namespace {

using test::PeerProcess;
using namespace std::chrono_literals;

// A profile for the device simulator behind the test sshd.
ConnectRequest devsim_over_ssh(const PeerProcess& peer, std::string vendor) {
    ConnectRequest p;
    p.protocol = Protocol::Ssh;
    p.host = peer.host();
    p.port = static_cast<std::uint16_t>(peer.port());
    p.username = peer.str("devsim_user");
    p.password = peer.str("password");
    for (const auto& [k, fp] : peer.info()["fingerprints"].items()) p.hostKeys.push_back(fp.get<std::string>());
    p.logEnabled = false;
    p.vendor = std::move(vendor);
    return p;
}

class SshPresence : public test::SharedPeerTest<SshPresence, testing::SessionDriverTest> {
public:
    static std::vector<std::string> peer_args() {
        return {"sshd", "--devsim-args", "--mode junos --other-login bob@::ffff:10.1.1.1"};
    }

protected:
    ConnectRequest profile() const { return devsim_over_ssh(*peer_, "junos"); }
};

TEST_F(SshPresence, OneEventWithTheOtherLoginAndTheLocalSessions) {
    ConnectRequest quiet = profile();
    quiet.presence = "off";
    const std::string first = open_ok(quiet);
    ASSERT_FALSE(first.empty());
    const std::string second = open_ok(quiet);
    ASSERT_FALSE(second.empty());

    ConnectRequest p = profile();
    p.presence = "on";
    const std::string id = open_ok(p, on_manual_clock());
    ASSERT_FALSE(id.empty());
    // The probe waits for the shell to settle.
    manual_clock_.advance(1999ms);
    loop_caught_up(id);
    EXPECT_TRUE(events_->of<events::Presence>().empty());
    manual_clock_.advance(1ms);
    auto e = events_->wait_for<events::Presence>();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->id, id);
    EXPECT_EQ(e->status, "ok");
    EXPECT_EQ(e->summary, "1 other login on the device \u00B7 2 other Quivenly sessions to this host");
    EXPECT_EQ(e->localOthers, 2u);
    auto rows = json::parse(e->rowsJson);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].value("user", ""), "bob");
    EXPECT_EQ((*rows)[0].value("source", ""), "10.1.1.1");
    // Once per session: no second probe however long it lives.
    manual_clock_.advance(1h);
    loop_caught_up(id);
    EXPECT_EQ(events_->of<events::Presence>().size(), 1u);
}

TEST_F(SshPresence, BreakWithATerminalIsSentAndMarked) {
    ConnectRequest p = profile();
    p.presence = "off";
    p.logEnabled = true;
    auto outcome = open(p);
    auto* info = std::get_if<SessionInfo>(&outcome);
    ASSERT_NE(info, nullptr) << std::get<ConnectFailure>(outcome).message;
    auto check = send_session_break_check(rt(), info->id, std::nullopt);
    ASSERT_TRUE(check) << check.error().message;
    EXPECT_EQ(*check, (TransportCheck{true, "SSH", 300, "Break sent."}));
    const std::string log_path = info->logPath;
    ASSERT_TRUE(rt().close_session(info->id).ok());
    ASSERT_TRUE(wait_until([&] { return !is_live(info->id); }));
    EXPECT_NE(read_file(log_path).find("[break] SSH 300 ms\n"), std::string::npos);
}

// A Linux host where another login is named user1, and no other session of
// this program: the row is kept, and the summary names no local count.
class SshPresenceLinux : public test::SharedPeerTest<SshPresenceLinux, testing::SessionDriverTest> {
public:
    static std::vector<std::string> peer_args() {
        return {"sshd", "--devsim-args", "--mode linux --other-login user1@10.2.2.2"};
    }
};

// On the machine's own clock, end to end.
TEST_F(SshPresenceLinux, ALoginNamedUser1IsCountedAndNoLocalCountIsAppended) {
    ConnectRequest p = devsim_over_ssh(*peer_, "linux");
    p.presence = "on";
    const std::string id = open_ok(p);
    ASSERT_FALSE(id.empty());
    auto e = events_->wait_for<events::Presence>();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status, "ok");
    EXPECT_EQ(e->summary, "1 other login on the device");
    EXPECT_EQ(e->detail, "1 other login on the device");
    EXPECT_EQ(e->localOthers, 0u);
    auto rows = json::parse(e->rowsJson);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].value("user", ""), "user1");
    EXPECT_EQ((*rows)[0].value("source", ""), "10.2.2.2");
}

}  // namespace
}  // namespace qv::runtime
