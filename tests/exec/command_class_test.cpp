#include "exec/command_class.hpp"

#include <gtest/gtest.h>

using namespace qv::exec;

namespace {

constexpr auto RO = CommandClass::ReadOnly;
constexpr auto CH = CommandClass::ChangesDevice;
constexpr auto UN = CommandClass::Unknown;

const char* name_of(CommandClass c) { return c == RO ? "read_only" : c == CH ? "changes_device" : "unknown"; }

struct Case {
    std::string vendor, command;
    CommandClass expected;
};

void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vendor + ": " + c.command);
        EXPECT_STREQ(name_of(classify_command_write(c.vendor, c.command)), name_of(c.expected));
    }
}

}  // namespace

TEST(CommandClass, NormalisesAsALineEditorWould) {
    struct N {
        std::string in, out;
    } cases[] = {
        {"  Show\tRun  ", "show run"},
        {"shox\bw ver", "show ver"},
        {"conf\x15show ver", "show ver"},
        {"caf\xC3\xA9\x7f!", "caf!"},  // DEL removes the whole é
        {"\b\bshow", "show"},
        {"sh\x01ow\xC2\x9B ver\r\n", "show ver"},
        {"SHOW\xE2\x80\x83VER", "show ver"},  // an em space is white space
        {"\xC3\x89TAT", "\xC3\xA9tat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(normalize_command_line(c.in), c.out);
    }
}

TEST(CommandClass, FamiliesComeFromTheVendorProfile) {
    struct F {
        std::string vendor, family;
    } cases[] = {
        {"junos", "junos"}, {"Juniper", "junos"},  {"srlinux", "nokia"}, {"comware", "huawei"},
        {"nxos", "ios"},    {"Cisco", "ios"},      {"arista", "ios"},    {"auto", "generic"},
        {"", "generic"},    {"frobnix", "generic"}, {"tl1", "tl1"},       {"linux", "linux"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vendor);
        EXPECT_EQ(command_family(c.vendor), c.family);
    }
}

TEST(CommandClass, TheListedCasesOfEachFamily) {
    check({
        {"ios", "", RO}, {"junos", "!", RO}, {"linux", ";", RO}, {"tl1", "", RO},
        {"ios", "show running-config", RO}, {"ios", "sh run", UN}, {"ios", "conf t", CH},
        {"ios", "show run ; reload", RO},  // IOS takes ';' as part of the line
        {"ios", "enable", RO}, {"ios", "enable 15", RO}, {"ios", "enable secret 5 x", CH}, {"ios", "disable", RO},
        {"ios", "showx", UN},
        {"junos", "show version; request system reboot", CH}, {"junos", "show version; foo", UN},
        {"junos", "show version;", RO},
        {"auto", "show clock; conf t", CH},
        {"ios", "terminal length 0", RO}, {"junos", "set cli screen-width 0", RO}, {"linux", "terminal length 0", RO},
        {"mikrotik", "terminal length 0", RO}, {"fortinet", "set cli screen-width 0", RO},
        {"ios", "show run | redirect flash:a", CH}, {"junos", "show log > disk0:x", CH},
        {"ios", "show run | include tee", RO},
        {"linux", "ls", CH}, {"linux", "ip addr show", RO}, {"linux", "ifconfig eth0", RO},
        {"linux", "ifconfig eth0 down", CH},
        {"mikrotik", "/ip address print", RO}, {"mikrotik", "/ip address add address=192.0.2.1/24", CH},
        {"mikrotik", "/system identity", UN}, {"mikrotik", "/", RO},
        {"tl1", "RTRV-ALM-ALL:::1;", RO}, {"tl1", "ED-PID::admin:1;", CH}, {"tl1", "ALW-MSG-ALL:::1;", UN},
        {"baytech", "status", RO}, {"baytech", "reboot 1", CH}, {"baytech", "sh", CH},
        {"huawei", "system-view", CH}, {"huawei", "display current-configuration", RO}, {"huawei", "undo x", CH},
        {"fortinet", "get system status", RO}, {"fortinet", "execute reboot", CH}, {"fortinet", "execute ping 1.1.1.1", RO},
        {"nokia", "admin display-config", RO}, {"nokia", "admin save", CH}, {"panos", "request restart system", CH},
        {"vyos", "run show interfaces", RO}, {"vyos", "set interfaces ethernet eth0", CH},
    });
}

// Held over the literal rules: each of these passed as read-only before.
TEST(CommandClass, EveryLineOfAMultiLineCommandIsJudged) {
    check({
        {"ios", "show ver\nreload", CH},
        {"ios", "show ver\r\nconf t\r\n", CH},
        {"ios", "show ver\rsh run", UN},
        {"ios", "show ver\n\nshow clock\n", RO},
        {"junos", "show version\nrequest system reboot", CH},
    });
}

TEST(CommandClass, ShellSeparatorsAndSideEffectsOnLinuxAndUnknownVendors) {
    check({
        {"linux", "uptime && reboot", CH}, {"linux", "uptime || rm -rf /", CH}, {"linux", "uptime | sh", CH},
        {"linux", "uptime & reboot", CH}, {"linux", "uptime; date", RO}, {"linux", "who | w", RO},
        {"linux", "echo 'a;b'", CH},
        {"linux", "uptime `reboot`", CH}, {"linux", "uptime $(reboot)", CH}, {"linux", "date > /etc/motd", CH},
        {"linux", "id < /dev/null", CH}, {"linux", "diff <(id) x", CH},
        {"linux", "ip addr", RO}, {"linux", "ip route get 192.0.2.1", RO}, {"linux", "ip link show eth0", RO},
        {"linux", "ip addr add 192.0.2.1/24 dev eth0", CH}, {"linux", "ip route flush all", CH},
        {"linux", "ip link set eth0 down", CH},
        {"linux", "hostname", RO}, {"linux", "hostname -f", RO}, {"linux", "hostname evil", CH},
        {"linux", "hostname -F /tmp/name", CH},
        {"linux", "date", RO}, {"linux", "date -u +%s", RO}, {"linux", "date --iso-8601=seconds", RO},
        {"linux", "date -s '2020-01-01'", CH}, {"linux", "date 010100002020", CH}, {"linux", "date --set=x", CH},
        {"linux", "ss -tlnp", RO}, {"linux", "ss -K dst 192.0.2.1", CH}, {"linux", "ss --kill", CH},
        {"auto", "show version && reload", CH}, {"auto", "show clock | reload", CH},
    });
}

TEST(CommandClass, FileRedirectsChangeTheDeviceOnEveryFamily) {
    check({
        {"ios", "show run | append flash:x", CH}, {"ios", "show run | save x", CH}, {"ios", "show run | file x", CH},
        {"junos", "show configuration | save /var/tmp/x", CH}, {"ios", "show run | tee flash:x", CH},
        {"ios", "show run |tee flash:x", CH}, {"ios", "show log >> flash:x", CH}, {"ios", "show log >flash:x", CH},
        {"ios", "do show run > flash:x", CH},  // the harmless "do show" no longer hides a redirect
        {"fortinet", "show > x", CH}, {"huawei", "display cur > x", CH}, {"baytech", "status>x", CH},
        {"ios", "show run | include \">\"", RO},  // inside quotes it is only text
        {"ios", "show run | include filename", RO},
        {"nxos", "show version ; reload", CH}, {"nxos", "show version ; show clock", RO},
    });
}

TEST(CommandClass, TypedTextIsClassifiedLineByLine) {
    auto lines = classify_typed_lines("ios", "show ver\r\nconf t\r\nint");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "show ver\r");
    EXPECT_EQ(lines[0].normalized, "show ver");
    EXPECT_EQ(lines[0].cls, RO);
    EXPECT_EQ(lines[1].text, "conf t\r");
    EXPECT_EQ(lines[1].cls, CH);

    lines = classify_typed_lines("ios", "   \n\n\r\nshow\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "   \n");
    EXPECT_EQ(lines[0].normalized, "");
    EXPECT_EQ(lines[0].cls, RO);
    EXPECT_EQ(lines[1].text, "show\n");
}

TEST(CommandClass, MatchesWholeLeadingWords) {
    const std::string_view words[] = {"show", "enable secret", "terminal length "};
    EXPECT_TRUE(matches_command_word("show", words));
    EXPECT_TRUE(matches_command_word("show version", words));
    EXPECT_FALSE(matches_command_word("showx", words));
    EXPECT_TRUE(matches_command_word("enable secret 5 x", words));
    EXPECT_TRUE(matches_command_word("terminal length 0", words));
    EXPECT_FALSE(matches_command_word("terminal lengthy", words));
}

TEST(CommandClass, RefusalTextAndAuthorisationFailures) {
    EXPECT_EQ(agent_write_refused_message("192.0.2.10", "s-1", "ios", "conf t", CH,
                                          "Nobody approved it before the wait ended."),
              "Refused. Agent sessions are read-only until a person approves a change. \"conf t\" on 192.0.2.10 "
              "(session s-1, ios) changes the device. Nobody approved it before the wait ended.");
    EXPECT_EQ(find_authorization_failure("% Authorization failed.\r\nrouter#"), "% Authorization failed.");
    EXPECT_EQ(find_authorization_failure("x\n  Command Authorization Failed: show run  \n"),
              "Command Authorization Failed: show run");
    EXPECT_EQ(find_authorization_failure("error: user is NOT AUTHORIZED TO EXECUTE this command\n"),
              "error: user is NOT AUTHORIZED TO EXECUTE this command");
    EXPECT_FALSE(find_authorization_failure("% AAA server unreachable\n% Login invalid\n"));
}
