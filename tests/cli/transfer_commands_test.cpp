// What check and bench connect read from their arguments, the check result
// line, and the name a modem sender announces.
#include <gtest/gtest.h>

#include "cli/bench_connect.hpp"
#include "cli/modem_commands.hpp"
#include "cli/sftp_check.hpp"

using namespace qv::cli;

TEST(CheckCommand, TargetPortAndTimeout) {
    struct Case {
        Args args;
        std::string host;
        std::uint16_t port;
        long timeout_s;
    } cases[] = {
        {{"check", "192.0.2.10:830"}, "192.0.2.10", 830, 5},
        {{"check", "192.0.2.10:830", "--port", "22"}, "192.0.2.10", 22, 5},
        {{"check", "192.0.2.10:ssh"}, "192.0.2.10:ssh", 22, 5},
        {{"check", "[2001:db8::1]:443"}, "2001:db8::1", 443, 5},
        {{"check", "2001:db8::1"}, "2001:db8:", 1, 5},
        {{"check", "h", "--port", "70000"}, "h", 22, 5},
        {{"check", "h", "--port", "abc"}, "h", 22, 5},
        {{"check", "h:830", "--port", "abc"}, "h", 22, 5},
        {{"check", "h", "-P", "+2222"}, "h", 2222, 5},
        {{"check", "h:"}, "h", 22, 5},
        {{"check", "--host", "r1:23"}, "r1", 23, 5},
        {{"check", "h", "--connect-timeout", "x"}, "h", 22, 5},
        {{"check", "h", "--connect-timeout", "+12"}, "h", 22, 12},
        {{"check"}, "", 22, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const CheckTarget t = check_target(c.args);
        EXPECT_EQ(t.host, c.host);
        EXPECT_EQ(t.port, c.port);
        EXPECT_EQ(t.timeout.count(), c.timeout_s);
    }
}

TEST(CheckCommand, ResultLine) {
    EXPECT_EQ(check_result_json("r1", 22, true, ""), R"({"error":null,"host":"r1","ok":true,"port":22})");
    EXPECT_EQ(check_result_json("r\"1", 830, false, "Connection refused by r1:830."),
              R"({"error":"Connection refused by r1:830.","host":"r\"1","ok":false,"port":830})");
}

TEST(BenchConnect, Targets) {
    struct Case {
        const char* text;
        std::optional<BenchTarget> want;
    } cases[] = {
        {"lab@192.0.2.10", BenchTarget{"lab", "192.0.2.10", 22}},
        {"lab@192.0.2.10:2222", BenchTarget{"lab", "192.0.2.10", 2222}},
        {"  lab@r1:+22 ", BenchTarget{"lab", "r1:+22", 22}},
        {"lab@[2001:db8::1]:830", BenchTarget{"lab", "2001:db8::1", 830}},
        {"lab@[2001:db8::1]:+830", BenchTarget{"lab", "2001:db8::1", 830}},
        {"lab@[2001:db8::1]", std::nullopt},
        {"a@b@r1", BenchTarget{"a@b", "r1", 22}},
        {"lab@r1:65536", std::nullopt},
        {"lab@2001:db8::1", BenchTarget{"lab", "2001:db8:", 1}},
        {"lab@r1:", BenchTarget{"lab", "r1:", 22}},
        {"lab@:22", std::nullopt},
        {"@r1", std::nullopt},
        {"lab@", std::nullopt},
        {"x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = parse_bench_target(c.text);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (!got) continue;
        EXPECT_EQ(got->user, c.want->user);
        EXPECT_EQ(got->host, c.want->host);
        EXPECT_EQ(got->port, c.want->port);
    }
}

TEST(ModemCommands, AnnouncedName) {
    EXPECT_EQ(announced_file_name("/tmp/images/c2960.bin"), "c2960.bin");
    EXPECT_EQ(announced_file_name("router.cfg"), "router.cfg");
    EXPECT_EQ(announced_file_name("/tmp/\xff\xfe.bin"), "router1.txt");
}
