// Our identity listing against a real ssh-agent, a silent socket and none.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "ssh/agent_peer.hpp"
#include "ssh/ssh_agent.hpp"
#include "support/process_env.hpp"

namespace qv::ssh {
namespace {

using namespace std::chrono_literals;

class Agent : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::have_program("ssh-agent") || !test::have_program("ssh-add")) {
            if (test::peers_required()) FAIL() << "ssh-agent and ssh-add are needed";
            GTEST_SKIP() << "ssh-agent is not installed";
        }
    }
    test::TempDir dir_;
};

TEST_F(Agent, ListsIdentitiesInTheAgentsOrderWithComments) {
    test::AgentPeer agent(dir_.path());
    ASSERT_TRUE(agent.ready());
    auto empty = list_agent_identities(agent.socket(), 200ms);
    EXPECT_EQ(empty.kind, AgentListing::Listed) << empty.detail;
    EXPECT_TRUE(empty.identities.empty());

    for (std::string name : {"first", "second"}) {
        const std::string key = (dir_ / name).string();
        ASSERT_EQ(test::run_child({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", name + "@c", "-f", key})
                      .status,
                  0);
        ASSERT_TRUE(agent.add(key));
    }
    auto two = list_agent_identities(agent.socket(), 200ms);
    ASSERT_EQ(two.kind, AgentListing::Listed) << two.detail;
    ASSERT_EQ(two.identities.size(), 2u);
    EXPECT_EQ(two.identities[0].comment, "first@c");
    EXPECT_EQ(two.identities[1].comment, "second@c");
    EXPECT_EQ(two.identities[0].key_blob.substr(4, 11), "ssh-ed25519");
}

TEST_F(Agent, NoAgentAndASilentSocketAreNothingTried) {
    // A socket that accepts connections (the kernel's backlog) but never answers.
    const std::string silent = (dir_ / "silent.sock").string();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, silent.c_str(), silent.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 4), 0);

    const auto start = std::chrono::steady_clock::now();
    auto r = list_agent_identities(silent, 200ms);
    const auto took = std::chrono::steady_clock::now() - start;
    ::close(fd);
    EXPECT_EQ(r.kind, AgentListing::TimedOut);
    // Not a speed goal: only that the bound holds at all (no hang).
    EXPECT_LT(took, 5s);

    EXPECT_EQ(list_agent_identities((dir_ / "none.sock").string(), 200ms).kind, AgentListing::NoAgent);
    EXPECT_EQ(list_agent_identities(std::string(200, 'x'), 200ms).kind, AgentListing::NoAgent);

    test::ScopedEnv env({{"SSH_AUTH_SOCK", std::nullopt}});
    EXPECT_FALSE(agent_socket_path().has_value());
    auto none = list_env_agent_identities(200ms);
    EXPECT_EQ(none.kind, AgentListing::NoAgent);
    EXPECT_EQ(none.detail, "ssh-agent is not available.");
    env.set("SSH_AUTH_SOCK", "");
    EXPECT_FALSE(agent_socket_path().has_value());
    // Without a socket the step tries nothing and never touches the session.
    EXPECT_EQ(agent_identities(nullptr, "u", 200ms).kind, AuthStep::NothingTried);
    env.set("SSH_AUTH_SOCK", silent);
    EXPECT_EQ(agent_identities(nullptr, "u", 200ms).kind, AuthStep::NothingTried);
}

}  // namespace
}  // namespace qv::ssh
