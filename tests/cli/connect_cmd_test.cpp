// connect --cmd over SSH: the command runs in the shell of sshd's test user
// through the exec engine, sudo included.
#include <filesystem>

#include <gtest/gtest.h>

#include "cli/run_quivenly.hpp"
#include "peers/peer_process.hpp"
#include "base/json.hpp"

namespace fs = std::filesystem;
using qv::test::PeerProcess;

namespace {

class ConnectCmd : public ::testing::Test {
protected:
    static void SetUpTestSuite() { peer_ = new PeerProcess(PeerProcess::start({"sshd", "--sudoers"})); }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
    }
    void SetUp() override {
        QV_REQUIRE_PEER(*peer_);
        dir_ = fs::temp_directory_path() / ("qv-connect-cmd-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        opts_.env = {{"QUIVENLY_CONFIG_DIR", (dir_ / "config").string()},
                     {"QUIVENLY_LOG_DIR", (dir_ / "logs").string()},
                     {"QUIVENLY_SUDO_PASSWORD", std::nullopt},
                     {"QUIVENLY_JSON", std::nullopt}};
    }
    void TearDown() override { fs::remove_all(dir_); }

    qv::test::Run connect(const std::string& command, std::vector<std::string> more = {}) {
        std::vector<std::string> args{"connect", "--host", peer_->host(), "--port", std::to_string(peer_->port()),
                                      "--user", peer_->str("user"), "--password", peer_->str("password"),
                                      "--trust-host-key", "--quiet", "--no-log", "--cmd", command};
        args.insert(args.end(), more.begin(), more.end());
        return qv::test::run_quivenly(args, opts_);
    }

    static PeerProcess* peer_;
    fs::path dir_;
    qv::test::RunOptions opts_;
};
PeerProcess* ConnectCmd::peer_ = nullptr;

TEST_F(ConnectCmd, JsonObjectAndStatus) {
    auto r = connect("echo hi-$((6*7))", {"--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto v = qv::json::parse(r.out);
    ASSERT_TRUE(v.ok()) << r.out;
    std::vector<std::string> keys;
    for (const auto& [k, _] : v->items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "output", "elevated", "elevation", "error_code", "remote_exit"}));
    EXPECT_EQ((*v)["ok"], true);
    EXPECT_EQ((*v)["output"], "hi-42\n");  // the exec channel keeps the bytes as printed
}

TEST_F(ConnectCmd, SudoWithPasswordAndNonInteractiveRefusal) {
    const std::string secret = peer_->str("password");
    opts_.env["QUIVENLY_SUDO_PASSWORD"] = secret;
    auto ok = connect("sudo id -u");
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "0\n");
    EXPECT_EQ((ok.out + ok.err).find(secret), std::string::npos);
    auto refused = connect("sudo -n id -u");
    EXPECT_EQ(refused.status, 13) << refused.err;
    auto missing = connect("echo nothing", {"--expect", "never-printed"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "Timed out waiting for \"never-printed\".\n");
}

}  // namespace
