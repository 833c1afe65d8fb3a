// The passthrough's argument rewriting, the PATH search and the statuses,
// with the machine (default route, interface list, the tool itself) pinned.
#include "cli/ostrovane.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/process_env.hpp"

using namespace qv::cli;
namespace fs = std::filesystem;

namespace {

using Words = std::vector<std::string>;

Args cmd(Words words) {
    words.insert(words.begin(), "ostrovane");
    return words;
}

struct Pinned {
    std::optional<std::string> default_iface = "eth0";
    std::vector<std::string> names;
    std::variant<int, std::string> result = 0;
    std::optional<Words> ran;

    OstrovaneEnv env(const std::string& path) {
        OstrovaneEnv e;
        e.path_env = path;
        e.default_interface = [this] { return default_iface; };
        e.interface_names = [this] { return names; };
        e.run = [this](const fs::path&, const Words& args) {
            ran = args;
            return result;
        };
        return e;
    }
};

void write_tool(const fs::path& p, mode_t mode) {
    std::ofstream(p) << "#!/bin/sh\nexit 0\n";
    ::chmod(p.c_str(), mode);
}

}  // namespace

TEST(Ostrovane, ToolArguments) {
    const std::optional<std::string> eth0 = "eth0";
    struct Case {
        Words in;
        std::optional<std::string> default_iface;
        Words out;
    } cases[] = {
        {{"--host", "192.0.2.10"}, eth0, {"traceroute", "--target", "192.0.2.10", "--iface", "eth0"}},
        {{"--host", "192.0.2.10"}, std::nullopt, {"traceroute", "--target", "192.0.2.10"}},
        {{"--host", "192.0.2.10", "--interface", "wlan0", "--json"}, eth0,
         {"traceroute", "--target", "192.0.2.10", "--iface", "wlan0", "--json"}},
        {{"traceroute", "--host", "192.0.2.10", "--iface", "Ethernet"}, eth0,
         {"traceroute", "--target", "192.0.2.10", "--iface", "Ethernet"}},
        {{"traceroute", "--target", "192.0.2.10", "--host", "198.51.100.1"}, eth0,
         {"traceroute", "--target", "192.0.2.10", "--iface", "eth0"}},
        {{"scan"}, eth0, {"scan", "--iface", "eth0"}},
        {{"doctor"}, eth0, {"doctor"}},
        {{"--interface", "Wi-Fi", "interfaces"}, eth0, {"interfaces", "--iface", "Wi-Fi"}},
        {{"--host"}, eth0, {}},
        {{"--host", "-x"}, eth0, {"-x"}},
        {{"--host", "a", "--host", "b", "whoami"}, eth0, {"whoami", "--target", "b", "--iface", "eth0"}},
        {{"--target"}, eth0, {"--target"}},
        {{"--iface", "", "scan"}, eth0, {"scan", "--iface", ""}},
        {{}, eth0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.in));
        EXPECT_EQ(ostrovane_tool_args(cmd(c.in), c.default_iface), c.out);
    }
}

TEST(Ostrovane, FindsOnlyExecutableFilesInAbsoluteFolders) {
    qv::test::TempDir dir;
    const fs::path plain = dir.path() / "plain", folder = dir.path() / "folder", good = dir.path() / "good";
    fs::create_directories(plain);
    fs::create_directories(folder / "ostrovane");
    fs::create_directories(good);
    write_tool(plain / "ostrovane", 0644);
    write_tool(good / "ostrovane", 0755);
    const std::string path = "relative::" + plain.string() + ":" + folder.string() + ":" + good.string();
    EXPECT_EQ(find_ostrovane(path), good / "ostrovane");
    EXPECT_EQ(find_ostrovane(plain.string()), std::nullopt);
    EXPECT_EQ(find_ostrovane(std::nullopt), std::nullopt);
    EXPECT_EQ(find_ostrovane(std::string("\xff:") + good.string()), std::nullopt);  // not UTF-8
}

TEST(Ostrovane, StatusesAndTheInterfaceMessage) {
    qv::test::TempDir dir;
    write_tool(dir.path() / "ostrovane", 0755);
    const std::string path = dir.path().string();
    Pinned m;

    EXPECT_EQ(run_ostrovane_passthrough(cmd({"--host", "192.0.2.10"}), m.env(path)), 0);
    EXPECT_EQ(m.ran, (Words{"traceroute", "--target", "192.0.2.10", "--iface", "eth0"}));

    m.result = 3;
    EXPECT_EQ(run_ostrovane_passthrough(cmd({"doctor"}), m.env(path)), 1);
    m.result = std::string("Permission denied");
    EXPECT_EQ(run_ostrovane_passthrough(cmd({"doctor"}), m.env(path)), 1);

    // No default route: the tool is not started, the person is told what to pass.
    m = Pinned{};
    m.default_iface.reset();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_ostrovane_passthrough(cmd({"--host", "192.0.2.10"}), m.env(path)), 2);
    m.names = {"eth0", "enp3s0"};
    EXPECT_EQ(run_ostrovane_passthrough(cmd({"scan"}), m.env(path)), 2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Ostrovane needs an interface. Pass --iface NAME. `ostrovane interfaces` lists the names.\n"
              "Ostrovane needs an interface. Pass --iface one of: eth0, enp3s0. `ostrovane interfaces` lists the "
              "names.\n");
    EXPECT_FALSE(m.ran);

    // An empty default interface counts as none.
    m.default_iface = "";
    m.names.clear();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_ostrovane_passthrough(cmd({"link"}), m.env(path)), 2);
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(m.ran);
}
