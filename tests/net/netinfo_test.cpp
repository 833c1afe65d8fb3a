#include "net/netinfo.hpp"

#include <arpa/inet.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace qv::net;

TEST(Netinfo, HostCheck) {
    struct Case { std::string host; bool ok; };
    const Case cases[] = {
        {"r1.lab", true},           {"10.0.0.1", true},    {"fe80::1%12", true}, {"core_sw-1", true},
        {std::string(253, 'a'), true}, {std::string(254, 'a'), false}, {"", false}, {"-r1", false},
        {"r 1", false},             {"a/b", false},        {"[::1]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(is_valid_target_host(c.host), c.ok);
    }
}

TEST(Netinfo, TargetChoiceFollowsTheSourceFamily) {
    std::vector<SocketAddr> addrs{*socket_addr_from_literal("2001:db8::1", 22), *socket_addr_from_literal("192.0.2.1", 22)};
    EXPECT_EQ(pick_target_addr(addrs, parse_ip_address("192.168.1.10")).to_string(), "192.0.2.1:22");
    EXPECT_EQ(pick_target_addr(addrs, parse_ip_address("fd00::5")).to_string(), "[2001:db8::1]:22");
    EXPECT_EQ(pick_target_addr(addrs, std::nullopt).to_string(), "192.0.2.1:22");
    std::vector<SocketAddr> v6only{*socket_addr_from_literal("::1", 23)};
    EXPECT_EQ(pick_target_addr(v6only, std::nullopt).to_string(), "[::1]:23");
}

TEST(Netinfo, DescribeConnectError) {
    struct Case { ConnectError e; const char* text; const char* code; };
    const Case cases[] = {
        {{"Could not resolve nohost: Name or service not known", "resolve", 0},
         "DNS lookup failed for h. Check the name and that this machine can resolve it. (Could not resolve nohost: "
         "Name or service not known)",
         "dns"},
        {{"Connection refused (os error 111)", "refused", 111},
         "Connection refused by h:22. The host is up but nothing is accepting that port. (Connection refused (os "
         "error 111))",
         "refused"},
        {{"Timed out connecting to h:22", "timed_out", 110},
         "Connection to h:22 timed out. A firewall may be dropping the packets. (Timed out connecting to h:22)",
         "timed_out"},
        {{"No route to host (os error 113)", "host_unreachable", 113},
         "Host unreachable: no route to h:22. (No route to host (os error 113))", "unreachable"},
        {{"Broken", "os", 5}, "Could not connect to h:22. Broken", "os"},
        {{"Connection reset by peer (os error 104)", "reset", 104},
         "Could not connect to h:22. Connection reset by peer (os error 104)", "reset"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(describe_connect_error("h", 22, c.e), c.text);
        EXPECT_EQ(describe_connect_failure("h", 22, c.e), qv::make_error(c.text, c.code));
    }
}

TEST(Netinfo, ConnectOnLoopback) {
    int ls = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(ls, 4), 0);
    socklen_t len = sizeof a;
    getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
    const std::uint16_t port = ntohs(a.sin_port);

    auto ok = connect_tcp("127.0.0.1", port, std::nullopt, std::chrono::seconds(2));
    ASSERT_TRUE(ok.ok()) << ok.error().message;
    ::close(ok->fd);
    // A loopback source to a loopback target is bound to it.
    auto bound = connect_tcp("localhost", port, std::string("127.0.0.2"), std::chrono::seconds(2));
    ASSERT_TRUE(bound.ok()) << bound.error().message;
    ::close(bound->fd);
    ::close(ls);

    ConnectError err;
    auto refused = connect_tcp("127.0.0.1", port, std::nullopt, std::chrono::seconds(2), nullptr, &err);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(err.kind, "refused");
    auto unresolved = connect_tcp("no-such-host.invalid", port, std::nullopt, std::chrono::seconds(2), nullptr, &err);
    ASSERT_FALSE(unresolved.ok());
    EXPECT_EQ(unresolved.error().message.rfind("Could not resolve no-such-host.invalid: ", 0), 0u);
}
