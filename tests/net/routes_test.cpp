// The default route from route-table text, the adapter name tests and the
// interface list over a fake /sys/class/net.
#include "net/routes.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/process_env.hpp"

using namespace qv::net;
namespace fs = std::filesystem;

namespace {

const std::string kHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

std::string row(const std::string& iface, const std::string& dest, const std::string& flags, int metric) {
    return iface + "\t" + dest + "\t010200C0\t" + flags + "\t0\t0\t" + std::to_string(metric) +
           "\t00000000\t0\t0\t0\n";
}

}  // namespace

TEST(Routes, DefaultRouteInterface) {
    struct Case {
        const char* name;
        std::string table;
        std::optional<std::string> want;
    } cases[] = {
        {"one default route", kHeader + row("eth0", "00000000", "0003", 0) + row("eth0", "000200C0", "0001", 0),
         "eth0"},
        {"lowest metric wins", kHeader + row("wlan0", "00000000", "0003", 600) + row("enp3s0", "00000000", "0003", 100),
         "enp3s0"},
        {"first on a tie", kHeader + row("eth1", "00000000", "0003", 5) + row("eth2", "00000000", "0003", 5), "eth1"},
        {"a route that is not up is skipped",
         kHeader + row("eth0", "00000000", "0002", 0) + row("eth1", "00000000", "0003", 50), "eth1"},
        {"virtual and loopback names are skipped",
         kHeader + row("docker0", "00000000", "0003", 0) + row("wg0", "00000000", "0003", 0) +
             row("lo", "00000000", "0001", 0) + row("eno1", "00000000", "0003", 10),
         "eno1"},
        {"no default route", kHeader + row("eth0", "000200C0", "0001", 0), std::nullopt},
        {"empty table", "", std::nullopt},
        {"damaged rows are ignored", kHeader + "eth0\t00000000\tzz\n" + row("eth3", "00000000", "0003", 1), "eth3"},
        {"a header-less first line is never a route", row("eth0", "00000000", "0003", 0), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(default_route_interface_in(c.table), c.want);
    }
}

TEST(Routes, NameTests) {
    for (const char* n : {"docker0", "br-1a2b", "veth12", "virbr0", "tun0", "TAP1", "wg0", "tailscale0", "vEthernet (WSL)",
                          "Hyper-V Switch", "ifb0", "dummy0"})
        EXPECT_TRUE(is_virtual_adapter_name(n)) << n;
    for (const char* n : {"lo", "eth0", "enp3s0", "wlan0", "Ethernet 2", ""}) EXPECT_FALSE(is_virtual_adapter_name(n)) << n;

    for (const char* t : {"192.0.2.10", "0.0.0.0", "255.255.255.255", "+1.2.3.4"}) EXPECT_TRUE(is_dotted_ipv4(t)) << t;
    for (const char* t : {"256.1.1.1", "1.2.3", "1.2.3.4.5", "1..2.3", "a.b.c.d", "1.2.3.-4", "", "1.2.3.4 "})
        EXPECT_FALSE(is_dotted_ipv4(t)) << t;

    const std::vector<std::string> trace = {"--target", "x", "traceroute"};
    const std::vector<std::string> doctor = {"doctor", "--iface", "eth0"};
    const std::vector<std::string> upper = {"Scan"};
    EXPECT_TRUE(is_passthrough_subcommand(trace));
    EXPECT_FALSE(is_passthrough_subcommand(doctor));
    EXPECT_FALSE(is_passthrough_subcommand(upper));
    EXPECT_FALSE(is_passthrough_subcommand(std::vector<std::string>{}));
}

TEST(Routes, ConnectedDedicatedInterfaces) {
    qv::test::TempDir dir;
    const fs::path net = dir.path() / "class" / "net";
    auto iface = [&](const std::string& name, const std::string& state, bool device) {
        fs::create_directories(net / name);
        std::ofstream(net / name / "operstate") << state << "\n";
        if (!device) return;
        fs::create_directories(dir.path() / "devices" / name);
        fs::create_directory_symlink(dir.path() / "devices" / name, net / name / "device");
    };
    iface("eth1", "up", true);
    iface("eth0", "up", true);
    iface("eth2", "down", true);      // not connected
    iface("br0", "up", false);        // software bridge
    iface("docker0", "up", true);     // virtual by name
    iface("lo", "unknown", false);
    EXPECT_EQ(connected_dedicated_interfaces(net), (std::vector<std::string>{"eth0", "eth1"}));
    EXPECT_TRUE(connected_dedicated_interfaces(dir.path() / "nowhere").empty());
}
