// Capture devices, the filter, the dumpcap process (fake dumpcaps on PATH
// and the real one), the readiness check and pcapng counting.
#include "net/capture.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "net/capture_tools.hpp"

using namespace qv;
using namespace qv::net;
namespace fs = std::filesystem;

namespace {

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/qv-capture-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A shell script standing in for a program.
fs::path fake_program(const fs::path& dir, const std::string& name, const std::string& body) {
    const fs::path p = dir / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0755);
    return p;
}

// PATH set for one scope.
class PathScope {
public:
    explicit PathScope(const std::string& value) {
        if (const char* old = std::getenv("PATH")) old_ = old;
        ::setenv("PATH", value.c_str(), 1);
    }
    ~PathScope() { ::setenv("PATH", old_.c_str(), 1); }

private:
    std::string old_;
};

std::string u32_bytes(std::uint32_t v, bool big) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(big ? 3 - i : i)] = static_cast<char>(v >> (8 * i));
    return s;
}

// A block of `type` with `body_len` zero bytes of body, padded as pcapng does.
std::string block(std::uint32_t type, std::size_t body_len, bool big) {
    const std::size_t padded = (body_len + 3) / 4 * 4;
    const auto total = static_cast<std::uint32_t>(12 + padded);
    return u32_bytes(type, big) + u32_bytes(total, big) + std::string(padded, '\0') + u32_bytes(total, big);
}

std::string section_header(bool big) {
    std::string body = "\x1A\x2B\x3C\x4D";
    if (!big) body = "\x4D\x3C\x2B\x1A";
    body += std::string(12, '\0');  // versions and section length
    const auto total = static_cast<std::uint32_t>(12 + body.size());
    return u32_bytes(0x0A0D0D0A, big) + u32_bytes(total, big) + body + u32_bytes(total, big);
}

// Section header, interface description, then packets of types 6, 3, 6
// and a name-resolution block that is not counted.
std::string sample_file(bool big) {
    return section_header(big) + block(1, 8, big) + block(6, 61, big) + block(3, 20, big) + block(4, 4, big) +
           block(6, 100, big);
}

}  // namespace

TEST(CaptureDevices, ParsesDumpcapListsAndMovesLoFirst) {
    const auto list = parse_capture_interfaces(
        "1. eth0\n2. any\n3. lo (Loopback)\n4. \\Device\\NPF_{ABC} (Ethernet)\n"
        "not a device\n. dot first\n7.\n5. br0 (outer (inner))\n6. wlan0 extra words\n");
    const std::vector<CaptureInterface> want{{"lo", "Loopback"},
                                             {"eth0", ""},
                                             {"any", ""},
                                             {"\\Device\\NPF_{ABC}", "Ethernet"},
                                             {"br0", "outer (inner"},
                                             {"wlan0", ""}};
    EXPECT_EQ(list, want);
    EXPECT_EQ(*capture_interfaces_text({{"lo", "Loopback"}, {"eth0", ""}}), "lo (Loopback)\neth0");
    EXPECT_EQ(capture_interfaces_text({}).error().message, "dumpcap -D did not list any capture devices.");
}

TEST(CaptureDevices, MatchesByNameGuidFriendlyAndLoopback) {
    const std::vector<CaptureInterface> list{
        {"lo", "Loopback"}, {"eth0", ""}, {"\\Device\\NPF_{ABCDEF12-3456}", "Wired"}, {"wlan0", "Wi-Fi"}};
    struct Case {
        std::string device, friendly, adapter, want;
    } cases[] = {
        {"ETH0", "", "", "eth0"},                        // name, letter case ignored
        {"", "", "eth0", "eth0"},                        // the adapter name
        {"", "", "{abcdef12-3456}", "\\Device\\NPF_{ABCDEF12-3456}"},  // by GUID
        {"", "wi-fi", "", "wlan0"},                      // friendly text
        {"", "", "lo0", "lo"},                           // a loopback name
        {"eth9", "", "", ""},                            // nothing
    };
    for (const auto& c : cases) {
        const auto hit = match_capture_interface(list, c.device, c.friendly, c.adapter);
        EXPECT_EQ(hit ? hit->name : "", c.want) << c.device << "|" << c.friendly << "|" << c.adapter;
    }
    EXPECT_EQ(extract_device_guid("\\Device\\NPF_{{Abcdef12}"), "abcdef12");
    EXPECT_EQ(extract_device_guid("{short}"), std::nullopt);
    EXPECT_EQ(extract_device_guid("eth0"), std::nullopt);
}

TEST(CaptureFilter, LoopbackPortElseHostElseNone) {
    struct Case {
        std::string host;
        std::uint16_t port;
        bool unfiltered;
        std::optional<std::string> want;
    } cases[] = {
        {"10.0.0.1", 22, false, "host 10.0.0.1"},
        {"127.0.0.1", 2222, false, "tcp port 2222"},
        {"127.0.0.1", 2222, true, "host 127.0.0.1"},
        {" [::1] ", 23, false, "tcp port 23"},
        {"LocalHost", 23, false, "tcp port 23"},
        {"127.0.0.1", 0, false, "host 127.0.0.1"},
        {"fe80::1%eth0", 22, false, "host fe80::1%eth0"},
        {"router_1.lab", 22, false, "host router_1.lab"},
        {"a b", 22, false, std::nullopt},
        {"x;reboot", 22, false, std::nullopt},
        {"  ", 22, false, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(capture_filter_for(c.host, c.port, c.unfiltered), c.want) << c.host;
}

TEST(CaptureProcess, ErrorTextsAndExitStatus) {
    EXPECT_EQ(capture_start_error_text("dumpcap exited (exit code: 1)"),
              "dumpcap failed to start.\n\ndumpcap exited (exit code: 1)");
    const std::string denied = "You don't have permission to capture on that device (socket: Operation not permitted)";
    EXPECT_EQ(capture_start_error_text(denied),
              std::string("dumpcap is installed but cannot capture.\n\n") + kCapturePermissionHint +
                  "\n\ndumpcap said: " + denied);
    // dumpcap's complaint about its output file blames the file and its
    // folder, not capture rights, whatever the reason says.
    for (const char* why : {"Permission denied", "No such file or directory", "Read-only file system"}) {
        const std::string raw = std::string("dumpcap: The file to which the capture would be saved "
                                            "(\"/var/log/qv/x.pcapng\") could not be opened: ") + why + ".";
        EXPECT_EQ(capture_start_error_text(raw),
                  "dumpcap could not write the capture file /var/log/qv/x.pcapng. Check that the folder /var/log/qv "
                  "exists and that you may write to it, or choose another log folder in Settings.\n\ndumpcap said: " +
                      raw);
    }
    EXPECT_EQ(exit_status_text(1 << 8), "exit code: 1");
    EXPECT_EQ(exit_status_text(9), "signal: 9");
}

TEST(CaptureProcess, FakeDumpcapsThatEndEarlyGiveTheirReason) {
    TempDir dir;
    const auto file = dir.path() / "sub" / "x.pcapng";
    struct Case {
        std::string body, want;
    } cases[] = {
        {"exit 0", "dumpcap failed to start.\n\ndumpcap exited (exit code: 0)"},
        {"exit 1", "dumpcap failed to start.\n\ndumpcap exited (exit code: 1)"},
        {"echo 'dumpcap: Invalid capture filter \"host x\"' >&2; exit 2",
         "dumpcap failed to start.\n\ndumpcap: Invalid capture filter \"host x\""},
        {"echo 'You do not have permission to capture' >&2; exit 1",
         std::string("dumpcap is installed but cannot capture.\n\n") + kCapturePermissionHint +
             "\n\ndumpcap said: You do not have permission to capture"},
    };
    for (const auto& c : cases) {
        const auto fake = fake_program(dir.path(), "dumpcap", c.body);
        auto child = spawn_capture_process(fake.string(), "lo", "tcp port 1", file);
        ASSERT_FALSE(child) << c.body;
        EXPECT_EQ(child.error().message, c.want);
    }
    EXPECT_TRUE(fs::is_directory(dir.path() / "sub"));  // made before the start

    // A folder that cannot be made is said before dumpcap runs.
    std::ofstream(dir.path() / "plain") << "x";
    const auto fake = fake_program(dir.path(), "dumpcap", "exec sleep 30");
    auto child = spawn_capture_process(fake.string(), "lo", std::nullopt, dir.path() / "plain" / "x.pcapng");
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().message,
              "The folder " + (dir.path() / "plain").string() + " for the capture file could not be created: Not a "
              "directory. Check that the folder " + (dir.path() / "plain").string() +
                  " exists and that you may write to it, or choose another log folder in Settings.");
}

TEST(CaptureProcess, ArgumentsGoAsTheyAreAndARunningDumpcapIsStopped) {
    TempDir dir;
    const auto args_file = dir.path() / "argv";
    const auto fake = fake_program(dir.path(), "dumpcap",
                                   "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args_file.string() +
                                       "'\nexec sleep 30");
    auto child = spawn_capture_process(fake.string(), "lo", "host a;b $(x)", dir.path() / "f.pcapng");
    ASSERT_TRUE(child) << child.error().message;
    EXPECT_FALSE(child->exited());
    std::ifstream in(args_file);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all, "-i\nlo\n-p\n-q\n-w\n" + (dir.path() / "f.pcapng").string() + "\n-f\nhost a;b $(x)\n");
    const auto status = child->stop();
    ASSERT_TRUE(status);
    EXPECT_TRUE(child->exited());
}

TEST(CaptureReadiness, FakeDumpcapListingsBecomeTheOpenItem) {
    if (::geteuid() != 0) GTEST_SKIP() << "a fake dumpcap has capture rights only for root";
    TempDir dir;
    struct Case {
        std::string body, want;
    } cases[] = {
        {"exit 0", "dumpcap -D listed no capture devices. dumpcap produced no output"},
        {"exit 1", "dumpcap -D failed."},
        // A device listed, but the permission complaint still fails it; the
        // first line of output and error together is quoted.
        {"echo '1. eth0'; echo \"You don't have permission to capture\" >&2; exit 0", "dumpcap -D failed. 1. eth0"},
        {"sleep 10", "dumpcap -D could not be run (timed out)."},
    };
    for (const auto& c : cases) {
        fake_program(dir.path(), "dumpcap", c.body);
        PathScope path("relative/bin:" + dir.path().string() + ":/usr/bin:/bin");
        ASSERT_EQ(find_dumpcap(), (dir.path() / "dumpcap").string());
        const auto started = std::chrono::steady_clock::now();
        const auto r = check_capture_readiness(true);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_TRUE(r.checked);
        EXPECT_TRUE(r.installed);
        EXPECT_FALSE(r.ready) << c.body;
        EXPECT_EQ(r.message, "Packet capture is not ready on this computer.");
        ASSERT_EQ(r.items.size(), 3u);
        EXPECT_EQ(r.items[0].id, "dumpcap");
        EXPECT_EQ(r.items[2].id, "dumpcap-open");
        EXPECT_EQ(r.items[2].missing, "dumpcap could not list or open a capture device. " + c.want +
                                          " The device name on Linux is the interface name, such as eth0 or lo.");
        if (c.body == "sleep 10") {
            EXPECT_LT(took, std::chrono::seconds(8));  // killed, not waited for
        }
        EXPECT_EQ(cached_capture_readiness(), r);
    }
}

TEST(CaptureReadiness, CacheAnswersUntilForcedAndMissingDumpcapFails) {
    TempDir dir;
    fake_program(dir.path(), "dumpcap", "echo '1. lo (Loopback)'");
    {
        PathScope path(dir.path().string());
        if (::geteuid() != 0) GTEST_SKIP() << "the rights item passes only for root here";
        const auto ready = check_capture_readiness(true);
        EXPECT_TRUE(ready.ready);
        EXPECT_EQ(ready.message, "dumpcap is ready (" + (dir.path() / "dumpcap").string() + ").");
    }
    fs::remove(dir.path() / "dumpcap");
    PathScope path(dir.path().string());
    // Not forced: the kept answer, nothing run.
    EXPECT_TRUE(check_capture_readiness(false).ready);
    if (fs::exists("/usr/bin/dumpcap")) return;  // the fixed places still hold one
    const auto r = check_capture_readiness(true);
    EXPECT_FALSE(r.installed);
    EXPECT_EQ(r.items[0].missing, "Wireshark is not installed, so dumpcap is missing.");
}

TEST(CaptureReadiness, CapabilityBitsAndPathSearch) {
    const auto caps = [](std::uint32_t magic, std::uint32_t permitted) {
        return u32_bytes(magic, false) + u32_bytes(permitted, false) + std::string(12, '\0');
    };
    EXPECT_TRUE(capture_caps_in(caps(0x02000001, 0x3000)));
    EXPECT_TRUE(capture_caps_in(caps(0x03000000, 0x3000 | 1)));
    EXPECT_FALSE(capture_caps_in(caps(0x02000001, 0x2000)));  // raw only
    EXPECT_FALSE(capture_caps_in(caps(0x07000000, 0x3000)));  // unknown revision
    EXPECT_FALSE(capture_caps_in("short"));
    EXPECT_TRUE(output_mentions_permission("Operation NOT permitted"));
    EXPECT_FALSE(output_mentions_permission("1. eth0"));

    TempDir dir;
    fake_program(dir.path(), "tool", "true");
    fs::create_directories(dir.path() / "rel");
    fake_program(dir.path() / "rel", "tool", "true");
    const auto here = fs::current_path();
    fs::current_path(dir.path());
    {
        PathScope path("rel:" + dir.path().string());
        EXPECT_EQ(which_on_path("tool"), (dir.path() / "tool").string());  // "rel" is not searched
        EXPECT_EQ(which_on_path("../tool"), std::nullopt);
    }
    fs::current_path(here);
}

TEST(PcapngCount, BothByteOrdersGrowingTruncatedAndCorrupt) {
    TempDir dir;
    const auto file = dir.path() / "c.pcapng";
    for (bool big : {false, true}) {
        const std::string bytes = sample_file(big);
        PcapngCounter counter;
        // Written in pieces that split blocks: partial blocks wait.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes.substr(0, 50);
        EXPECT_EQ(count_pcapng_packets(file, counter).packets, 0u);
        std::ofstream(file, std::ios::binary | std::ios::app) << bytes.substr(50, 40);
        (void)count_pcapng_packets(file, counter);
        std::ofstream(file, std::ios::binary | std::ios::app) << bytes.substr(90);
        const auto done = count_pcapng_packets(file, counter);
        EXPECT_EQ(done.packets, 3u) << (big ? "big" : "little");
        EXPECT_EQ(done.bytes, bytes.size());
        EXPECT_EQ(counter.order, big ? PcapngCounter::Order::Big : PcapngCounter::Order::Little);
        EXPECT_TRUE(counter.pending.empty());

        // Truncated to nothing: the count starts again.
        std::ofstream(file, std::ios::binary | std::ios::trunc);
        EXPECT_EQ(count_pcapng_packets(file, counter).packets, 0u);
        EXPECT_EQ(counter.position, 0u);
    }
    // A corrupt length drops what is pending instead of looping.
    PcapngCounter counter;
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        << section_header(false) + u32_bytes(6, false) + u32_bytes(4, false) + std::string(8, '\0');
    EXPECT_EQ(count_pcapng_packets(file, counter).packets, 0u);
    EXPECT_TRUE(counter.pending.empty());
    // A file that is not there changes nothing.
    EXPECT_EQ(count_pcapng_packets(dir.path() / "none", counter).bytes, 0u);
}

TEST(PcapngCount, MoreThanOneReadIsCaughtUpOverCalls) {
    TempDir dir;
    const auto file = dir.path() / "big.pcapng";
    std::string bytes = section_header(false) + block(1, 8, false);
    for (int i = 0; i < 5000; ++i) bytes += block(6, 100, false);  // ~600 KiB
    std::ofstream(file, std::ios::binary) << bytes;
    PcapngCounter counter;
    int calls = 0;
    PcapngCount got;
    do {
        got = count_pcapng_packets(file, counter);
        ++calls;
    } while (counter.position < bytes.size() && calls < 10);
    EXPECT_EQ(got.packets, 5000u);
    EXPECT_EQ(calls, 3);  // 256 KiB at a time
}

TEST(Wireshark, OpensDetachedWithItsArguments) {
    TempDir dir;
    const auto log = dir.path() / "argv";
    const auto fake = fake_program(dir.path(), "wireshark",
                                   "printf '%s|' \"$@\" > '" + log.string() + ".tmp'; mv '" + log.string() + ".tmp' '" +
                                       log.string() + "'");
    EXPECT_EQ(open_capture_file_with(std::nullopt, "x").error().message,
              "Wireshark is not installed, so the capture file cannot be opened.");
    EXPECT_EQ(open_live_wireshark_with(std::nullopt, "lo", {}).error().message, "Wireshark is not installed.");
    ASSERT_TRUE(open_capture_file_with(fake.string(), dir.path() / "a b.pcapng"));
    for (int i = 0; i < 200 && !fs::exists(log); ++i) ::usleep(10000);
    std::ifstream in(log);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all, "-r|" + (dir.path() / "a b.pcapng").string() + "|");
    fs::remove(log);
    ASSERT_TRUE(open_live_wireshark_with(fake.string(), "lo", "tcp port 23"));
    for (int i = 0; i < 200 && !fs::exists(log); ++i) ::usleep(10000);
    std::ifstream in2(log);
    std::string live((std::istreambuf_iterator<char>(in2)), {});
    EXPECT_EQ(live, "-i|lo|-k|-f|tcp port 23|");
    EXPECT_EQ(open_live_wireshark_with("/nonexistent/wireshark", "lo", {}).error().message,
              "Could not open a live Wireshark window: No such file or directory");
}
