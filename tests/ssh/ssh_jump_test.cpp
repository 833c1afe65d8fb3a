// Jump hosts against the fixture's jump pair: a bastion on 127.0.0.1 and a
// target on 127.0.0.2, reached through the bastion as its ssh_config says.
#include <functional>

#include <gtest/gtest.h>

#include "sources/ssh_config.hpp"
#include "ssh/ssh_connection.hpp"
#include "ssh/ssh_jump.hpp"
#include "ssh/ssh_key_auth.hpp"
#include "ssh_peer.hpp"

namespace qv::ssh {
namespace {

using test::peer_key_check;
using test::PeerProcess;
using test::pump_until;

class JumpPair : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        open_ = new PeerProcess(PeerProcess::start({"sshd", "--jump"}));
        closed_ = new PeerProcess(PeerProcess::start({"sshd", "--jump", "--forwarding", "no"}));
    }
    static void TearDownTestSuite() {
        delete open_;
        delete closed_;
        open_ = closed_ = nullptr;
    }
    void SetUp() override {
        QV_REQUIRE_PEER(*open_);
        QV_REQUIRE_PEER(*closed_);
    }

    // The hop and the target as the pair's ssh_config gives them for "target".
    static std::pair<SshConnectOptions, SshConnectOptions> from_config(const PeerProcess& peer) {
        auto blocks = parse_ssh_config(test::read_text_file(peer.str("ssh_config")));
        auto target = ssh_config_lookup(blocks, "target", Home{});
        EXPECT_TRUE(target.jump.has_value());
        auto hop_opts = ssh_config_lookup(blocks, target.jump ? target.jump->host : "", Home{});
        SshConnectOptions hop;
        hop.host = hop_opts.host_name.value_or("");
        hop.port = hop_opts.port.value_or(22);
        hop.user = hop_opts.user.value_or("");
        hop.identity_files = hop_opts.identity_files;
        hop.verify_host_key = peer_key_check(peer);
        hop.sign_in_steps = standard_sign_in_steps();
        SshConnectOptions t;
        t.host = target.host_name.value_or("");
        t.port = target.port.value_or(22);
        t.user = target.user.value_or("");
        t.identity_files = target.identity_files;
        t.verify_host_key = peer_key_check(peer);
        t.sign_in_steps = standard_sign_in_steps();
        return {hop, t};
    }
    static PeerProcess* open_;
    static PeerProcess* closed_;
};
PeerProcess* JumpPair::open_ = nullptr;
PeerProcess* JumpPair::closed_ = nullptr;

TEST_F(JumpPair, ReachesTheTargetThroughTheConfiguredHop) {
    auto [hop, target] = from_config(*open_);
    ASSERT_EQ(hop.host, "127.0.0.1");
    ASSERT_EQ(target.host, "127.0.0.2");
    auto chain = JumpChain::open({hop}, target.host, target.port);
    ASSERT_TRUE(chain.ok()) << chain.error().message;
    target.transport_fd = (*chain)->take_transport();
    auto conn = SshConnection::open(std::move(target));
    ASSERT_TRUE(conn.ok()) << conn.error().message;
    ASSERT_TRUE((*conn)->write("echo jumped-$((40+2)) $SSH_CONNECTION\n").ok());
    std::string out;
    EXPECT_TRUE(pump_until(**conn, out, "jumped-42 127.0.0.1")) << out;
    (*conn)->close();
    (*chain)->close();
}

TEST_F(JumpPair, HopFailuresHaveTheirOwnSentences) {
    struct Row {
        const char* name;
        std::function<void(SshConnectOptions&)> change;
        const PeerProcess* peer;
        std::string starts_with;
    };
    auto closed_port = [](SshConnectOptions& h) { h.port = 1; };
    const Row rows[] = {
        {"closed hop port", closed_port, open_, "Could not reach the jump host 127.0.0.1:1 (Connection refused)."},
        {"hop without credentials", [](SshConnectOptions& h) { h.identity_files.clear(); }, open_,
         // Then the sign-in's note on the agent.
         jump_no_method_sentence("127.0.0.1") + " "},
        {"hop with a refused host key",
         [](SshConnectOptions& h) {
             h.verify_host_key = [](const HostKeyView&, OpenDeadline&) -> Status {
                 return make_error("The host key of 127.0.0.1 is not trusted.", "hostkey");
             };
         },
         open_, "The host key of 127.0.0.1 is not trusted."},
        {"hop that forwards nothing", [](SshConnectOptions&) {}, closed_,
         fmt::format("The jump host could not open a tunnel to 127.0.0.2:{} (", closed_->info().at("target").at("port").get<int>())},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto [hop, target] = from_config(*row.peer);
        row.change(hop);
        auto chain = JumpChain::open({hop}, target.host, target.port);
        ASSERT_FALSE(chain.ok());
        EXPECT_EQ(chain.error().message.rfind(row.starts_with, 0), 0u) << chain.error().message;
    }
}

}  // namespace
}  // namespace qv::ssh
