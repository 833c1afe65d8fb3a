// The connect request: saved session and overlays, the order of the tuning
// rows, and the settings' log default.
#include <fstream>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "cli/connect_build.hpp"
#include "support/process_env.hpp"

namespace qv::cli {
namespace {

class ConnectBuild : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(dir_ / "sessions.json") << R"({"folders":[{"id":"f","name":"Lab","folders":[],"sessions":[
            {"id":"1","name":"Core-1","request":{"protocol":"ssh","host":"10.0.0.1","port":2222,"username":"stored",
             "hostKeyPolicy":"refuse","localForwards":["a:1:b:2"],"logEnabled":false}},
            {"id":"2","name":"Console","request":{"protocol":"serial","serialPort":"/dev/ttyS1","port":0,"baud":19200}}
        ]}],"sessions":[]})";
        std::ofstream(dir_ / "settings.json") << R"({"logEnabledDefault":false})";
        env_.config_dir = dir_.path();
        env_.read_line = [] { return std::optional<std::string>("piped-pw\n"); };
    }

    ConnectPlan plan(const Args& args) {
        auto built = build_connect_plan(args, env_);
        if (auto* r = std::get_if<ConnectRefusal>(&built)) {
            ADD_FAILURE() << r->text;
            return {};
        }
        return std::move(std::get<ConnectPlan>(built));
    }

    qv::test::TempDir dir_;
    ConnectBuildEnv env_;
};

TEST_F(ConnectBuild, SavedSessionAndOverlays) {
    qv::test::ScopedEnv env({{"QUIVENLY_PASSWORD", std::nullopt}, {"QUIVENLY_LOG", std::nullopt}});
    auto stored = plan({"connect", "--session", "core-1"});
    EXPECT_EQ(stored.request.host, "10.0.0.1");
    EXPECT_EQ(stored.request.port, 2222);
    EXPECT_EQ(stored.request.username, "stored");
    EXPECT_FALSE(stored.request.logEnabled);       // the stored value, not the settings'
    EXPECT_TRUE(stored.request.localForwards.empty());  // forwards come only from this command line
    EXPECT_EQ(stored.request.hostKeyPolicy, "refuse");  // not a console
    EXPECT_TRUE(stored.request.cliMode);

    auto over = plan({"connect", "--session", "CORE-1", "--host", "r2:2200", "--user", "me", "--password-stdin",
                      "-i", "/k2", "--key", "/k1", "--passphrase", "pp", "--trust-host-key"});
    EXPECT_EQ(over.request.host, "r2");
    EXPECT_EQ(over.request.port, 2200);
    EXPECT_EQ(over.request.username, "me");
    EXPECT_EQ(over.request.password, "piped-pw");
    EXPECT_EQ(over.request.keyPath, "/k2");  // -i comes later and wins
    EXPECT_EQ(over.request.keyPassphrase, "pp");
    EXPECT_EQ(over.request.hostKeyPolicy, "accept-new");

    EXPECT_EQ(plan({"connect", "--session", "core-1", "--port", "2022"}).request.port, 2022);
    EXPECT_EQ(plan({"connect", "--session", "core-1", "--host", "r3"}).request.port, 2222);  // stored port kept
    EXPECT_EQ(plan({"connect", "--session", "core-1", "-P", "7"}).request.port, 7);

    auto serial = plan({"connect", "--session", "console", "--port", "9600", "-P", "5"});
    EXPECT_EQ(serial.request.port, 0);  // a serial line has no port to set
    EXPECT_EQ(serial.request.baud, 19200u);
    auto moved = plan({"connect", "--session", "console", "--serial", "/dev/ttyUSB7", "--baud", "115200",
                       "--parity", "even", "--user", "lab", "--password", "lab"});
    EXPECT_EQ(moved.request.serialPort, "/dev/ttyUSB7");
    EXPECT_EQ(moved.request.baud, 115200u);
    EXPECT_EQ(moved.request.parity, "even");
    EXPECT_EQ(moved.request.username, "lab");
    EXPECT_EQ(moved.request.password, "lab");
    auto bad = std::get<ConnectRefusal>(
        build_connect_plan(Args{"connect", "--session", "console", "--baud", "fast"}, env_));
    EXPECT_EQ(bad.status, 2);
}

TEST_F(ConnectBuild, OptionsAloneAndTheRowOrder) {
    qv::test::ScopedEnv env({{"QUIVENLY_PASSWORD", std::nullopt}, {"QUIVENLY_LOG", std::nullopt},
                             {"QUIVENLY_TIMEOUT", std::nullopt}});
    auto p = plan({"connect", "--protocol", "telnet", "--host", "r1", "-P", "2323", "--cmd", "show ver", "--expect",
                   "#", "--timeout", "4", "--log", "/tmp/x.log"});
    EXPECT_EQ(p.request.protocol, Protocol::Telnet);
    EXPECT_EQ(p.request.port, 2323);
    EXPECT_TRUE(p.request.logEnabled);          // --log wins over the settings' default (off here)
    EXPECT_EQ(p.request.logPath, "/tmp/x.log");
    EXPECT_EQ(p.request.hostKeyPolicy, "");     // only SSH takes a host-key policy
    EXPECT_EQ(p.command_text, "show ver");
    EXPECT_EQ(p.expect_text, "#");
    EXPECT_EQ(p.wait_timeout_s, 4u);
    EXPECT_EQ(p.input_wait_s, 4u);
    EXPECT_EQ(p.request.wallTimeoutS, 4u);
    EXPECT_TRUE(p.request.interactiveShell);    // --cmd keeps the shell on Telnet

    auto ssh = plan({"connect", "--host", "r1", "--cmd", "uptime", "--timeout", "soon"});
    EXPECT_TRUE(ssh.request.interactiveShell);  // the command runs in the shell
    EXPECT_EQ(plan({"connect", "--host", "r1", "--cmd", "sudo id"}).request.pty, "force");
    EXPECT_FALSE(ssh.request.logEnabled);       // the settings' logEnabledDefault
    EXPECT_EQ(ssh.input_wait_s, std::nullopt);
    EXPECT_EQ(ssh.wait_timeout_s, 8u);
}

// The profile keeps the user's reconnect choice (it goes into the recent
// connections as given); the command's open keeps a run that nobody asked to
// reconnect from doing so.
TEST_F(ConnectBuild, ReconnectsOnlyWhenAsked) {
    EXPECT_EQ(plan({"connect", "--host", "r1"}).request.autoReconnect, std::nullopt);
    EXPECT_EQ(plan({"connect", "--host", "r1", "--auto-reconnect"}).request.autoReconnect, std::optional<bool>(true));
    EXPECT_EQ(plan({"connect", "--host", "r1", "--auto-reconnect", "--no-auto-reconnect"}).request.autoReconnect,
              std::optional<bool>(false));
}

}  // namespace
}  // namespace qv::cli
