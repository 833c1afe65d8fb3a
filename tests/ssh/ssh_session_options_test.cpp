// Profile and settings into the options of one SSH connection.
#include <gtest/gtest.h>

#include "ssh/ssh_session_options.hpp"

namespace qv::ssh {
namespace {

TEST(SshSessionOptions, TerminalDecision) {
    struct Case {
        const char* setting;
        const char* command;
        bool interactive;
        bool expect;
    } cases[] = {
        {"", "", true, true},          {" Force ", "", false, true}, {"off", "", true, false},
        {"NO", "", true, false},       {"none", "sudo -i", false, false},
        {"auto", "/usr/bin/sudo ls", false, true}, {"", "show version", false, false},
        {"", "ENABLE", false, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.setting) + "|" + k.command);
        EXPECT_EQ(wants_pty_for_command(k.setting, k.command, k.interactive), k.expect);
    }
}

TEST(SshSessionOptions, ProfileBeforeSettings) {
    Settings settings;
    ConnectRequest p;
    SshTargetNames t{"r1.lab", 2222, "admin", {}, false, {}};
    auto o = ssh_connect_options(p, settings, t);
    EXPECT_EQ(o.terminal_type, "xterm-256color");
    EXPECT_FALSE(o.legacy_device);
    EXPECT_EQ(o.keepalive.interval_s, std::optional<std::uint32_t>(15));
    EXPECT_EQ(o.keepalive.max_count, 3u);
    EXPECT_TRUE(o.want_pty);
    EXPECT_EQ(o.cols, 80);
    EXPECT_EQ(o.rows, 24);
    EXPECT_EQ(o.host, "r1.lab");
    EXPECT_EQ(o.port, 2222);
    EXPECT_FALSE(o.source_ip.has_value());

    settings.terminalType = "";
    settings.legacySsh = true;
    EXPECT_EQ(ssh_connect_options(p, settings, t).terminal_type, "xterm-256color");
    EXPECT_TRUE(ssh_connect_options(p, settings, t).legacy_device);

    p.terminalType = "vt220";
    p.legacySsh = false;
    p.linkKeepaliveIntervalS = 0;
    p.pty = "no";
    p.sourceIp = " 10.0.0.5 ";
    o = ssh_connect_options(p, settings, t);
    EXPECT_EQ(o.terminal_type, "vt220");
    EXPECT_FALSE(o.legacy_device);
    EXPECT_FALSE(o.keepalive.interval_s.has_value());
    EXPECT_FALSE(o.want_pty);
    EXPECT_EQ(o.source_ip.value_or(""), "10.0.0.5");
}

}  // namespace
}  // namespace qv::ssh
