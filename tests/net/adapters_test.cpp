#include "net/adapters.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "net/routes.hpp"

using namespace qv;
using namespace qv::net;
namespace fs = std::filesystem;

namespace {

AddressEntry v4(std::string name, std::string ip) {
    AddressEntry e;
    e.name = e.system_name = std::move(name);
    e.address = ip;
    e.ipv4 = true;
    e.loopback = ip.rfind("127.", 0) == 0;
    return e;
}

AddressEntry v6(std::string name, std::string ip, bool link_local = false) {
    AddressEntry e;
    e.name = e.system_name = std::move(name);
    e.address = ip;
    e.ipv6_link_local = link_local;
    e.loopback = ip == "::1";
    return e;
}

const NetworkInterface* find(const std::vector<NetworkInterface>& list, std::string_view name) {
    for (const auto& n : list)
        if (n.name == name) return &n;
    return nullptr;
}

}  // namespace

TEST(Adapters, LabelsKindsAddressesAndOrder) {
    std::map<std::string, AdapterInfo> table;
    table["enp3s0u1"] = {"r8152", "Up", "enp3s0u1", false, true};
    table["eth3"] = {"e1000e", "Up", "eth3", false, false};
    table["wlan0"] = {"iwlwifi", "Down", "wlan0", false, false};
    table["docker0"] = {"", "Down", "docker0", true, false};
    table["vboxnet0"] = {"", "Up", "vboxnet0", true, false};
    table["wg0"] = {"", "", "wg0", true, false};
    table["eth9"] = {"e1000e", "", "eth9", false, false};  // only a link-local address
    table["lo"] = {"", "", "lo", false, false};
    const std::vector<AddressEntry> addrs = {
        v4("lo", "127.0.0.1"),         v6("lo", "::1"),
        v6("eth3", "2001:db8::3"),     v4("eth3", "192.0.2.3"),  v4("eth3", "192.0.2.33"),
        v4("enp3s0u1", "192.0.2.9"),   v4("wlan0", "10.1.1.5"),   v4("docker0", "172.17.0.1"),
        v4("vboxnet0", "192.168.56.1"), v6("eth9", "fe80::1", true), v4("wg0", "10.8.0.2"),
    };
    const auto list = list_adapters_from(addrs, table, std::string("eth3"));
    const auto* eth3 = find(list, "eth3");
    ASSERT_TRUE(eth3);
    EXPECT_EQ(eth3->ip, "192.0.2.3") << "the first IPv4 address wins over an earlier IPv6 one";
    EXPECT_EQ(eth3->friendly, "Ethernet");
    EXPECT_TRUE(eth3->isDefault);
    EXPECT_EQ(find(list, "eth9")->friendly, "Ethernet 2");
    EXPECT_EQ(find(list, "enp3s0u1")->friendly, "Ethernet 3 - USB adapter") << "USB adapters after the others";
    EXPECT_EQ(find(list, "wlan0")->friendly, "Wi-Fi");
    EXPECT_FALSE(find(list, "wlan0")->isUp);
    EXPECT_EQ(find(list, "docker0")->virtualKind, "Docker");
    EXPECT_EQ(find(list, "vboxnet0")->virtualKind, "VirtualBox");
    EXPECT_EQ(find(list, "wg0")->virtualKind, "WireGuard");
    const auto* eth9 = find(list, "eth9");
    ASSERT_TRUE(eth9);
    EXPECT_EQ(eth9->ip, "");
    EXPECT_EQ(eth9->status, "Disconnected");
    const auto* lo = find(list, "lo");
    ASSERT_TRUE(lo);
    EXPECT_EQ(lo->friendly, "Loopback");
    EXPECT_EQ(lo->captureDevice, "lo");
    EXPECT_FALSE(lo->isVirtual);
    EXPECT_TRUE(lo->isUp) << "operstate unknown says nothing against it";
    EXPECT_EQ(list.back().name, "lo");
    // Physical and up first (default first), then down, then virtual, loopback last.
    std::vector<std::string> order;
    for (const auto& n : list) order.push_back(n.name);
    EXPECT_EQ(order, (std::vector<std::string>{"eth3", "enp3s0u1", "eth9", "wlan0", "vboxnet0", "wg0", "docker0", "lo"}));

    const auto one = list_adapters_from({v4("enx00e0", "192.0.2.1")}, {}, std::nullopt);
    EXPECT_EQ(one[0].friendly, "Ethernet") << "a single wired adapter, whatever its name";
    EXPECT_EQ(list_adapters_from({v4("Wi-Fi", "192.0.2.1")}, {}, std::nullopt)[0].friendly, "Wi-Fi")
        << "neither wired nor Wi-Fi by name: it keeps its name";
}

TEST(Adapters, NameTestsAndCaptureDevices) {
    EXPECT_FALSE(is_dotted_ipv4("192.168.1.300"));
    EXPECT_FALSE(is_dotted_ipv4("1.2.3"));
    EXPECT_TRUE(is_dotted_ipv4("+1.2.3.4"));
    EXPECT_EQ(npf_device_name("{ABC}"), "\\Device\\NPF_{ABC}");
    EXPECT_EQ(npf_device_name("\\DEVICE\\NPF_{ABC}"), "\\DEVICE\\NPF_{ABC}");
    EXPECT_EQ(npf_device_name("  "), "");
    EXPECT_TRUE(is_loopback_host(" [::1] "));
    EXPECT_TRUE(is_loopback_host("127.9.9.9"));
    EXPECT_FALSE(is_loopback_host("128.0.0.1"));
    EXPECT_TRUE(is_loopback_name("NPF_Loopback"));
    EXPECT_TRUE(is_loopback_name(" lo0 "));
    EXPECT_FALSE(is_virtual_adapter_name("lo"));
    EXPECT_TRUE(is_virtual_adapter_name("Docker0"));
    EXPECT_EQ(virtual_kind_from_name("br-1234"), "bridge");
    EXPECT_EQ(virtual_kind_from_name("tun0"), "VPN");
    AdapterInfo host_only{"VirtualBox Host-Only Ethernet Adapter", "", "x", false, false};
    EXPECT_EQ(virtual_adapter_kind("x", &host_only).second, "VirtualBox host-only");
    AdapterInfo soft{"", "", "x", true, false};
    EXPECT_EQ(virtual_adapter_kind("foo0", &soft), std::make_pair(true, std::string("virtual")));
    for (const char* bad : {"a b", "a;reboot", "a'b", "a_b", "-h", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(interface_for_destination(bad));
    }
    EXPECT_EQ(interface_for_destination("127.0.0.1").value_or("?"), "lo");
}

TEST(Adapters, TheKernelTableIsReadFromSysfs) {
    const fs::path root = fs::temp_directory_path() / ("qv-sysnet-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const auto make = [&](const std::string& name, const std::string& oper, const std::string& type, bool device) {
        fs::create_directories(root / name);
        std::ofstream(root / name / "operstate") << oper << "\n";
        std::ofstream(root / name / "type") << type << "\n";
        if (device) {
            fs::create_directories(root / "devices" / "usb1" / name / "driver-r8152");
            fs::create_directory_symlink(root / "devices" / "usb1" / name, root / name / "device");
            fs::create_directory_symlink(root / "devices" / "usb1" / name / "driver-r8152",
                                         root / "devices" / "usb1" / name / "driver");
        }
    };
    make("enx1", "up", "1", true);
    make("tun0", "unknown", "65534", false);
    make("lo", "unknown", "772", false);
    make("eth5", "lowerlayerdown", "1", false);
    const auto table = read_adapter_table(root);
    EXPECT_EQ(table.at("enx1").status, "Up");
    EXPECT_TRUE(table.at("enx1").is_usb);
    EXPECT_EQ(table.at("enx1").description, "driver-r8152");
    EXPECT_FALSE(table.at("enx1").is_virtual);
    EXPECT_TRUE(table.at("tun0").is_virtual);
    EXPECT_EQ(table.at("tun0").status, "");
    EXPECT_FALSE(table.at("lo").is_virtual);
    EXPECT_EQ(table.at("eth5").status, "Lower layer down");
    EXPECT_TRUE(table.at("eth5").is_virtual) << "no device behind it";
    fs::remove_all(root);
}

TEST(Adapters, CaptureChoice) {
    NetworkInterface a, b, lo, v;
    a.name = "eth0", a.ip = "192.0.2.1", a.isUp = true;
    b.name = "eth1", b.ip = "198.51.100.1", b.isUp = true, b.isDefault = true;
    v.name = "docker0", v.ip = "172.17.0.1", v.isUp = true, v.isVirtual = true;
    lo.name = "lo", lo.ip = "127.0.0.1", lo.isUp = true, lo.isLoopback = true;
    const std::vector<NetworkInterface> all = {a, b, v, lo};
    auto c = choose_capture_nic_from(all, std::nullopt, "192.0.2.50", false, "");
    EXPECT_EQ(c.activeCount, 3u);
    EXPECT_TRUE(c.needsPrompt);
    EXPECT_EQ(c.suggestedName, "eth1") << "the default adapter without an alias";
    c = choose_capture_nic_from(all, std::string("eth0"), "192.0.2.50", true, "192.0.2.1");
    EXPECT_FALSE(c.needsPrompt) << "a remembered source address";
    EXPECT_EQ(c.suggestedName, "eth0");
    EXPECT_EQ(choose_capture_nic_from(all, std::string("lo"), "r1", false, "").suggestedName, "lo");
    EXPECT_EQ(choose_capture_nic_from(all, std::nullopt, "localhost", false, "").suggestedName, "lo");
    EXPECT_EQ(choose_capture_nic_from({a}, std::nullopt, "h", false, "").suggestedIp, "192.0.2.1");
}

TEST(Adapters, ANamespaceWithSoftwareInterfaces) {
    if (::geteuid() != 0 || std::system("command -v unshare >/dev/null && command -v ip >/dev/null") != 0)
        GTEST_SKIP() << "needs root, unshare and ip";
    const fs::path out = fs::temp_directory_path() / ("qv-netns-" + std::to_string(::getpid()));
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string script =
        "mount -t sysfs sysfs /sys && ip link set lo up && ip link add docker0 type bridge && ip link add br-x type bridge && "
        "ip link add eth7 type veth peer name ve1 && ip addr add 10.77.0.1/24 dev eth7 && "
        "ip link set eth7 up && ip link set ve1 up && ip route add default via 10.77.0.2 dev eth7 && "
        "QV_ADAPTERS_OUT=" + out.string() + " " + self + " --gtest_also_run_disabled_tests "
        "--gtest_filter=Adapters.DISABLED_WriteList >/dev/null";
    // A namespace of its own for the network, and for the mounts so that
    // /sys/class/net shows that namespace's interfaces.
    if (std::system(("unshare -n -m sh -c '" + script + "'").c_str()) != 0) GTEST_SKIP() << "no network namespace here";
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(out);
    // A veth end carries the default route but has no device behind it.
    EXPECT_NE(text.find("eth7 virtual=1 kind=virtual up=1 ip=10.77.0.1 default=1"), std::string::npos) << text;
    EXPECT_NE(text.find("docker0 virtual=1 kind=Docker up=0 ip= default=0"), std::string::npos) << text;
    EXPECT_NE(text.find("br-x virtual=1 kind=bridge"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1).rfind("lo ", 0), 0u) << "loopback last:\n" << text;
    EXPECT_EQ(interface_for_destination("127.0.0.1").value_or("?"), "lo");
}

// Runs inside the namespace above and writes what it sees.
TEST(Adapters, DISABLED_WriteList) {
    const char* out = std::getenv("QV_ADAPTERS_OUT");
    ASSERT_TRUE(out);
    std::ofstream f(out);
    for (const auto& n : list_adapters())
        f << n.name << " virtual=" << n.isVirtual << " kind=" << n.virtualKind << " up=" << n.isUp << " ip=" << n.ip
          << " default=" << n.isDefault << "\n";
}
