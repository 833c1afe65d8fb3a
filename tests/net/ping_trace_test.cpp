#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "net/ping.hpp"
#include "net/tool_run.hpp"
#include "net/trace.hpp"

using namespace qv;
using namespace qv::net;
using namespace std::chrono_literals;

namespace {

// PATH set to one folder of fake programs (and /usr/bin for the shell they
// are written in) for as long as the object lives.
class FakePath {
public:
    FakePath() : dir_(std::filesystem::temp_directory_path() / ("qv-fake-path-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(dir_);
        if (const char* p = std::getenv("PATH")) old_ = p;
        ::setenv("PATH", dir_.c_str(), 1);
    }
    ~FakePath() {
        ::setenv("PATH", old_.c_str(), 1);
        std::filesystem::remove_all(dir_);
    }
    void add(const std::string& name, const std::string& script) {
        const auto path = dir_ / name;
        std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

private:
    std::filesystem::path dir_;
    std::string old_;
};

}  // namespace

TEST(ToolRun, BothPipesAreReadTogetherAndErrorLinesComeLast) {
    std::vector<std::string> lines;
    // 200 KB on standard error before any output: a reader that waited for
    // standard output first would stall the child and hang here.
    auto r = run_streaming_command(
        "sh", {"-c", "head -c 200000 /dev/zero | tr '\\0' e >&2; echo >&2; echo out1; echo \"$LC_ALL\"; cat; echo out2"},
        [&](const std::string& l) { lines.push_back(l); }, nullptr, 10s);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->exit_code, 0);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "out1");
    EXPECT_EQ(lines[1], "C") << "the child reads English output";
    EXPECT_EQ(lines[2], "out2") << "standard input is /dev/null, so cat ends at once";
    EXPECT_EQ(lines[3].size(), 200000u) << "the error line, after every output line";
}

TEST(ToolRun, TimeLimitCancelAndMissingProgram) {
    auto start = std::chrono::steady_clock::now();
    auto r = run_streaming_command("sh", {"-c", "echo first; sleep 30"}, {}, nullptr, 300ms);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->output, "first\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    std::atomic<bool> cancel{false};
    std::thread t([&] {
        std::this_thread::sleep_for(200ms);
        cancel = true;
    });
    start = std::chrono::steady_clock::now();
    r = run_streaming_command("sleep", {"30"}, {}, &cancel, std::nullopt);
    t.join();
    ASSERT_TRUE(r.ok());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    auto missing = run_streaming_command("qv-no-such-program", {}, {}, nullptr, std::nullopt);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, kToolNotFound);
    EXPECT_EQ(extract_numbers("Sent = 2, Received = 2, Lost = 0 (0% loss), 99999999999"),
              (std::vector<std::uint32_t>{2, 2, 0, 0}));
    EXPECT_EQ(trim_line_ending("x\r\n\r\r"), "x");
}

TEST(Ping, ReadsTheOutputOfEitherPingProgram) {
    struct Case {
        const char* name;
        std::string output;
        int exit;
        bool reachable;
        std::uint32_t tx, rx;
        std::optional<double> avg;
        std::string summary;
    } cases[] = {
        {"windows statistics and average",
         "Reply from 10.0.0.1: bytes=32 time=1ms TTL=64\nReply from 10.0.0.1: bytes=32 time=3ms TTL=64\n"
         "    Packets: Sent = 2, Received = 2, Lost = 0 (0% loss),\n    Minimum = 1ms, Maximum = 3ms, Average = 2ms\n",
         0, true, 2, 2, 2.0, "h is reachable (2/2 replies, avg 2.00 ms)"},
        {"below one millisecond",
         "Reply from 10.0.0.1: bytes=32 time<1ms TTL=64\n    Packets: Sent = 2, Received = 2, Lost = 0 (0% loss),\n"
         "    Minimum = 0ms, Maximum = 0ms, Average = 0ms\n",
         0, true, 2, 2, 0.5, "h is reachable (2/2 replies, avg <1 ms)"},
        {"unreachable replies counted as received",
         "From 10.0.0.9 icmp_seq=1 Destination Host Unreachable\nFrom 10.0.0.9 icmp_seq=2 Destination Host "
         "Unreachable\n2 packets transmitted, 2 received, 0% packet loss\n",
         1, false, 2, 0, std::nullopt, "h is not reachable (0/2 replies)"},
        {"iputils rtt line",
         "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.052 ms\n2 packets transmitted, 2 received, 0% packet "
         "loss, time 1001ms\nrtt min/avg/max/mdev = 0.040/0.052/0.064/0.012 ms\n",
         0, true, 2, 2, 0.052, "h is reachable (2/2 replies, avg <1 ms)"},
        {"no statistics", "\n  ping: unknown host h\n", 2, false, 0, 0, std::nullopt,
         "h was not reachable.   ping: unknown host h"},
        {"no output at all", "", 2, false, 0, 0, std::nullopt, "h was not reachable. ping failed"},
        {"no raw socket", "ping: socket: Operation not permitted\n", 2, false, 0, 0, std::nullopt,
         "Ping could not send a packet. The ping program needs permission to open a raw socket (cap_net_raw). On "
         "Debian and Ubuntu, install the packaged ping, which sets that permission: sudo apt install iputils-ping"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PingResult r = ping_result_from_output("h", c.output, c.exit);
        EXPECT_EQ(r.reachable, c.reachable);
        EXPECT_EQ(r.transmitted, c.tx);
        EXPECT_EQ(r.received, c.rx);
        EXPECT_EQ(r.avgMs.has_value(), c.avg.has_value());
        if (r.avgMs && c.avg) {
            EXPECT_NEAR(*r.avgMs, *c.avg, 1e-9);
        }
        EXPECT_EQ(r.summary, c.summary);
    }
}

TEST(Ping, TheRealProgramOnLoopbackAndItsAbsence) {
    std::vector<std::string> lines;
    PingResult r = run_ping("  127.0.0.1  ", nullptr, [&](const std::string& l) { lines.push_back(l); });
    if (r.summary.find("not installed") != std::string::npos) GTEST_SKIP() << r.summary;
    EXPECT_TRUE(r.reachable) << r.summary;
    EXPECT_EQ(r.host, "127.0.0.1");
    EXPECT_EQ(r.transmitted, 2u);
    EXPECT_EQ(r.summary.rfind("127.0.0.1 is reachable (2/2 replies, avg ", 0), 0u) << r.summary;
    EXPECT_FALSE(lines.empty());
    EXPECT_TRUE(run_ping("::1", nullptr, {}).reachable);

    EXPECT_EQ(run_ping("-c9", nullptr, {}).summary, "Ping skipped: the target is not a hostname or IP address.");
    std::atomic<bool> cancel{true};
    EXPECT_EQ(run_ping("127.0.0.1", &cancel, {}).summary, "Ping cancelled.");
    FakePath empty;
    EXPECT_EQ(run_ping("127.0.0.1", nullptr, {}).summary,
              "Ping could not be run because the ping program is not installed. On Debian and Ubuntu install it "
              "with: sudo apt install iputils-ping");
}

TEST(Trace, HopsAreReadAndMerged) {
    const std::string windows =
        "\nTracing route to 192.168.1.1 over a maximum of 30 hops\n\n"
        "  1    <1 ms    <1 ms    <1 ms  192.168.1.1\n"
        "  2     *        *        *     Request timed out.\n"
        "  3    12 ms    11 ms    13 ms  core1.example.net [10.0.0.1]\n\nTrace complete.\n";
    auto hops = parse_trace_hops(windows);
    ASSERT_EQ(hops.size(), 3u);
    EXPECT_EQ(hops[0].address, "192.168.1.1");
    EXPECT_EQ(hops[0].rttsMs, (std::vector<double>{0.5, 0.5, 0.5}));
    EXPECT_EQ(hops[0].name, "");
    EXPECT_TRUE(hops[1].timeout);
    EXPECT_EQ(hops[1].address, "*");
    EXPECT_EQ(hops[2].name, "core1.example.net");
    EXPECT_EQ(hops[2].address, "10.0.0.1");

    const std::string linux_one_probe_a_line =
        "traceroute to 10.9.9.9 (10.9.9.9), 30 hops max, 60 byte packets\n"
        " 1  *\n 1  10.0.0.1  0.412 ms\n 1  10.0.0.2  0.3 ms\n 2  * * *\n 3  gw (10.1.1.1)  1.5 ms\n";
    hops = parse_trace_hops(linux_one_probe_a_line);
    ASSERT_EQ(hops.size(), 3u);
    EXPECT_EQ(hops[0].address, "10.0.0.1") << "the first address seen";
    EXPECT_EQ(hops[0].rttsMs, (std::vector<double>{0.412, 0.3}));
    EXPECT_FALSE(hops[0].timeout);
    EXPECT_EQ(hops[2].name, "gw");
    EXPECT_EQ(hops[2].address, "10.1.1.1");

    EXPECT_EQ(trace_summary("10.9.9.9", hops), "Path stops after hop 3 (10.1.1.1). Possible firewall or routing issue there.");
    EXPECT_EQ(trace_summary("GW", hops), "The trace reached GW.");
    EXPECT_EQ(trace_summary("h", {}), "No hops were returned for h.");
    EXPECT_EQ(trace_summary("h", parse_trace_hops(" 1  * * *\n 2  * * *\n")),
              "The trace toward h did not get a reply. The host may be down or filtering probes.");
    // traceroute's notes on a reply never become the hop's name.
    for (const char* note : {"!H", "!N", "!P", "!S", "!F-1500", "!X", "!V", "!C", "!<10>"}) {
        hops = parse_trace_hops(fmt::format(" 1  10.0.0.1  0.4 ms {0}  0.3 ms {0}\n 2  gw (10.0.0.2)  1 ms {0}\n", note));
        ASSERT_EQ(hops.size(), 2u) << note;
        EXPECT_EQ(hops[0].name, "") << note;
        EXPECT_EQ(hops[0].rttsMs.size(), 2u) << note;
        EXPECT_EQ(hops[1].name, "gw") << note;
    }
    hops = parse_trace_hops(" 1  fe80::2%veth0  0.064 ms  0.008 ms\n");
    ASSERT_EQ(hops.size(), 1u);
    EXPECT_EQ(hops[0].address, "fe80::2");
    EXPECT_EQ(hops[0].name, "");
    EXPECT_EQ(trace_summary("fe80::2%veth0", hops), "The trace reached fe80::2%veth0.");
    EXPECT_EQ(trace_summary("r2.lab", parse_trace_hops(" 1  10.44.0.2  0.1 ms\n"), "10.44.0.2"),
              "The trace reached r2.lab.");
    EXPECT_TRUE(trace_target_matches("[::1]", "(127.0.0.1)"));
    EXPECT_TRUE(trace_target_matches("localhost", "127.0.0.5"));
    EXPECT_FALSE(trace_target_matches("h", "*"));

    TraceResult r;
    r.host = "h";
    r.method = "traceroute";
    r.summary = "s";
    r.hops = parse_trace_hops(" 1  * * *\n 3  name  10.0.0.3\n 4  10.0.0.4  2.26 ms\n");
    EXPECT_EQ(format_trace_report(r),
              "Traceroute to h (traceroute)\ns\n 1  *\n 3  name  10.0.0.3  \u2014\n 4    10.0.0.4  2.3 ms\n");
}

TEST(Trace, TheRealProgramAndTheTcpStandIn) {
    std::vector<std::string> lines;
    TraceResult r = run_traceroute("127.0.0.1", "", 443, nullptr, [&](const std::string& l) { lines.push_back(l); });
    if (r.method == "traceroute") {
        EXPECT_EQ(r.summary, "The trace reached 127.0.0.1.");
        EXPECT_FALSE(lines.empty());
    }
    EXPECT_EQ(run_traceroute("  ", "", 0, nullptr).summary, "Enter a host before running a traceroute.");
    EXPECT_EQ(run_traceroute("-n", "", 0, nullptr).method, "none");

    FakePath empty;  // no traceroute: one TCP connect stands in
    r = run_traceroute("127.0.0.1", "", 1, nullptr);
    EXPECT_EQ(r.method, "tcp");
    EXPECT_EQ(r.summary,
              "Hop-by-hop traceroute is not available without extra permissions. From the system route, the host "
              "refused the TCP port (it is reachable, and that port is closed) on port 1.");
    EXPECT_NE(tcp_probe("127.0.0.1", "", 0).summary.find("on port 443."), std::string::npos);
    EXPECT_NE(tcp_probe("127.0.0.1", "not-an-ip", 1).summary.find("timed out or could not be routed"),
              std::string::npos);
    empty.add("traceroute", "echo 'traceroute: socket: Operation not permitted' >&2; exit 1");
    EXPECT_EQ(run_traceroute("127.0.0.1", "", 1, nullptr).method, "tcp") << "a refused tool falls back";
}
