#include "runtime/typing/presence.hpp"

#include <gtest/gtest.h>

using namespace qv;
using namespace qv::runtime;

TEST(Presence, JunosTableAndOwnSession) {
    const std::string out =
        "  3:14PM  up 10 days, 2 users, load averages: 0.1\n"
        "USER     TTY      FROM                              LOGIN@  IDLE WHAT\n"
        "ops      p0       ::ffff:10.1.1.1                   3:01PM     - -cli (cli)\n"
        "me       p1       192.0.2.5                         3:14PM     - cli -c show system users | no-more\n"
        "root     u0       -                                 2:00PM  1:14 -sh\n";
    auto rows = parse_who_output("junos", out);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].user, "ops");
    EXPECT_EQ(rows[0].source, "10.1.1.1");
    EXPECT_EQ(rows[0].line, "p0");
    EXPECT_EQ(rows[2].source, "");

    std::string trace;
    auto o = probe_presence("show system users", out, {"192.0.2.5", "127.0.0.1"}, 2, &trace);
    EXPECT_EQ(o.status, "ok");
    ASSERT_EQ(o.rows.size(), 2u);
    EXPECT_EQ(o.summary, "2 other logins on the device \u00B7 2 other Quivenly sessions to this host");
    EXPECT_EQ(trace, "other-sessions method=show system users raw=3 excluded=1 result=\"" + o.summary + "\"");
}

TEST(Presence, ParsersByFamily) {
    auto header = parse_who_output("linux", "USER TTY FROM LOGIN@ IDLE WHAT\nqv tty1 - 10:00 0 -bash\nqv pts/0 10.0.0.9 10:01 0 top\n"
                                            "user1 pts/1 10.0.0.8 10:02 0 -bash\n");
    ASSERT_EQ(header.size(), 2u);
    EXPECT_EQ(header[0].line, "pts/0");
    EXPECT_EQ(header[1].user, "user1") << "a login named user1 is no header";

    auto vty = parse_who_output("cisco", "    Line       User       Host(s)              Idle       Location\n"
                                         "*  2 vty 0     admin      idle                 00:00:00 10.1.1.1\n");
    ASSERT_EQ(vty.size(), 1u);
    EXPECT_EQ(vty[0].user, "admin");
    EXPECT_EQ(vty[0].source, "10.1.1.1");
    EXPECT_EQ(vty[0].when, "");
    EXPECT_EQ(vty[0].line, "*  2 vty 0     admin      idle                 00:00:00 10.1.1.1");

    auto plain = parse_who_output("linux", "qv       pts/1        2026-12-31 10:02 (10.0.0.7)\nqv :0 2026-12-31 09:00\n");
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[0].source, "10.0.0.7");
    EXPECT_EQ(plain[0].when, "2026-12-31 10:02");
    EXPECT_EQ(plain[1].when, "2026-12-31 09:00");
}

TEST(Presence, SmallRulesAndTexts) {
    EXPECT_EQ(normalize_peer_address(" [::FFFF:10.0.0.1] "), "10.0.0.1");
    EXPECT_EQ(normalize_peer_address("fe80::0001%eth0"), "fe80::1");
    EXPECT_EQ(normalize_peer_address("host.lab"), "host.lab");
    EXPECT_TRUE(is_loopback_name("::1"));
    EXPECT_TRUE(is_loopback_name(" LocalHost "));
    EXPECT_FALSE(is_loopback_name("10.0.0.1"));
    EXPECT_EQ(normalize_tty("/dev/pts/2"), "pts/2");
    EXPECT_EQ(normalize_tty("?"), "");
    EXPECT_EQ(normalize_tty("Not A TTY"), "");
    EXPECT_FALSE(parse_on_off("off", true));
    EXPECT_FALSE(parse_on_off("yes", false));
    EXPECT_EQ(probe_kind("Juniper MX"), ProbeKind::Junos);
    EXPECT_EQ(probe_kind("linux"), ProbeKind::Unix);
    EXPECT_EQ(probe_kind("freebsd"), ProbeKind::Other);

    auto one = presence_result({DeviceLogin{"a", "", "", "p0"}}, 2);
    EXPECT_EQ(one.summary, "1 other login on the device \u00B7 2 other Quivenly sessions to this host");
    auto none = presence_result({}, 0);
    EXPECT_EQ(none.status, "none");
    EXPECT_EQ(none.summary, "no other device sessions seen");
    EXPECT_EQ(presence_none(1).summary, "1 other Quivenly session to this host");
    EXPECT_EQ(presence_none(0).summary, "");
    auto unknown = presence_unknown(std::string(kNoWhoAnswer) + " ", 1);
    EXPECT_EQ(unknown.summary, "other sessions: unknown \u00B7 1 other Quivenly session to this host");
    EXPECT_EQ(unknown.detail, "The device did not answer `who`.");
    EXPECT_EQ(presence_rows_json({DeviceLogin{"u", "10.0.0.1", "now", "p0"}}),
              R"([{"user":"u","source":"10.0.0.1","when":"now","line":"p0"}])");
}

TEST(Presence, UnixOwnSessionFilter) {
    std::vector<DeviceLogin> rows{{"me", "10.0.0.5", "", "pts/0"}, {"you", "10.0.0.6", "", "pts/1"}};
    EXPECT_EQ(without_own_unix_session(rows, "/dev/pts/0", "").size(), 1u);
    EXPECT_EQ(without_own_unix_session(rows, "?", "10.0.0.6")[0].user, "me");
    EXPECT_EQ(without_own_unix_session(rows, "", "").size(), 2u);
}
