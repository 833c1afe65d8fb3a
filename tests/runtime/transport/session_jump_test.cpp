// An SSH session whose ssh_config names a ProxyJump: the real open step and
// run loop against a bastion sshd on 127.0.0.1 and a target on 127.0.0.2.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "peers/peer_process.hpp"
#include "runtime/session_driver.hpp"

namespace qv::runtime {
namespace {

using test::PeerProcess;
namespace fs = std::filesystem;

class SessionJump : public testing::SessionDriverTest {
protected:
    static void SetUpTestSuite() { pair_ = new PeerProcess(PeerProcess::start({"sshd", "--jump"})); }
    static void TearDownTestSuite() {
        delete pair_;
        pair_ = nullptr;
    }
    void SetUp() override {
        SessionDriverTest::SetUp();
        QV_REQUIRE_PEER(*pair_);
        // The configuration is read from $HOME/.ssh/config; each test runs
        // in its own process, so pointing HOME elsewhere stays here.
        home_ = fs::temp_directory_path() / ("qv-jump-home-" + std::to_string(::getpid()));
        fs::create_directories(home_ / ".ssh");
        fs::copy_file(pair_->str("ssh_config"), home_ / ".ssh" / "config", fs::copy_options::overwrite_existing);
        if (const char* h = std::getenv("HOME")) old_home_ = h;
        ::setenv("HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        SessionDriverTest::TearDown();
        ::setenv("HOME", old_home_.c_str(), 1);
        std::error_code ec;
        fs::remove_all(home_, ec);
    }
    fs::path home_;
    std::string old_home_;
    static PeerProcess* pair_;
};
PeerProcess* SessionJump::pair_ = nullptr;

TEST_F(SessionJump, ReachesTheTargetThroughTheConfiguredHop) {
    ConnectRequest p;
    p.protocol = Protocol::Ssh;
    p.host = "target";
    p.hostKeyPolicy = "accept-new";
    p.logEnabled = false;
    const std::string id = open_ok(p);
    ASSERT_FALSE(id.empty());
    // The target sees the bastion as the client.
    type(id, "echo jumped-$((40+2)) $SSH_CONNECTION\r");
    const std::string out = wait_output(id, "jumped-42 127.0.0.1");
    EXPECT_NE(out.find("127.0.0.2"), std::string::npos) << out;
    ASSERT_TRUE(rt().close_session(id).ok());
    EXPECT_TRUE(wait_until([&] { return !is_live(id); }));
}

}  // namespace
}  // namespace qv::runtime
