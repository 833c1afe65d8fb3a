// The presence probe as a session runs it: each command answered by the
// device simulator exactly as sshd's ForceCommand runs it for one exec
// request, the own-session filters, the local-session count and the event.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "runtime/typing/presence_probe.hpp"
#include "runtime/registry_fixture.hpp"

using namespace qv::runtime;
using qv::ConnectRequest;
using qv::Protocol;

namespace {

std::string shell_quoted(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    return out + "'";
}

// One exec request to devsim per command; the commands it was asked, in order.
struct DevsimExchange {
    std::string mode;
    std::vector<std::string> others;  // USER@ADDR
    std::vector<std::string> asked;

    ProbeExchange fn() {
        return [this](std::string_view command) -> std::optional<qv::CheckResult> {
            asked.emplace_back(command);
            std::string line = "SSH_ORIGINAL_COMMAND=" + shell_quoted(command) + " /usr/bin/python3 " +
                               std::string(QUIVENLY_PEERS_DIR) + "/devsim.py --stdio --max-seconds 10 --mode " + mode;
            for (const auto& o : others) line += " --other-login " + shell_quoted(o);
            line += " </dev/null 2>/dev/null";
            FILE* p = ::popen(line.c_str(), "r");
            if (p == nullptr) return std::nullopt;
            qv::CheckResult r;
            char buf[4096];
            for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.output.append(buf, n);
            const int st = ::pclose(p);
            r.exit_known = WIFEXITED(st);
            r.exit_code = r.exit_known ? WEXITSTATUS(st) : 0;
            return r;
        };
    }
};

}  // namespace

TEST(PresenceProbe, DevsimTablesByFamily) {
    struct Case {
        const char* name;
        std::string mode;
        std::string family;
        std::vector<std::string> others;
        std::uint64_t local_others;
        std::vector<std::string> asked;
        std::string status, summary;
        std::vector<qv::DeviceLogin> rows;
    } cases[] = {
        {"ios vty rows: the starred line is this session", "ios", "cisco_ios", {"alice@10.1.1.1"}, 0,
         {"show users"}, "ok", "1 other login on the device",
         {{"alice", "10.1.1.1", "", "3 vty 1     alice      idle                 00:01:00 10.1.1.1"}}},
        {"junos rows from an IPv4-mapped address, own cli -c row out", "junos", "junos", {"bob@::ffff:10.1.1.1"}, 2,
         {"show system users | no-more"}, "ok",
         "1 other login on the device \u00B7 2 other Quivenly sessions to this host",
         {{"bob", "10.1.1.1", "9:58AM", "p1"}}},
        {"linux who, own tty from ps", "linux", "linux", {"carol@192.0.2.7"}, 1,
         {"who", std::string(kOwnTtyCommand), std::string(kOwnTtyFallbackCommand), std::string(kClientAddressCommand)},
         "ok", "1 other login on the device \u00B7 1 other Quivenly session to this host",
         {{"carol", "192.0.2.7", "2026-01-01 09:58", "pts/1"}}},
        {"nobody else", "junos", "juniper", {}, 0, {"show system users | no-more"}, "none",
         "no other device sessions seen", {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        DevsimExchange dev{c.mode, c.others, {}};
        PresenceProbeInput in{c.family, "user", {"127.0.0.1", "::1"}, c.local_others};
        std::vector<std::string> trace;
        const auto o = run_presence_probe(dev.fn(), in, [&](std::string_view l) { trace.emplace_back(l); });
        EXPECT_EQ(dev.asked, c.asked);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.summary, c.summary);
        EXPECT_EQ(o.rows, c.rows);
        ASSERT_EQ(trace.size(), 1u);
        EXPECT_EQ(trace[0].rfind("other-sessions method=" + c.asked[0] + " ", 0), 0u) << trace[0];
        EXPECT_NE(trace[0].find("result=\"" + c.summary + "\""), std::string::npos) << trace[0];
    }
}

TEST(PresenceProbe, NoAnswerIsUnknownAndAsksNothingMore) {
    struct Case {
        const char* name;
        std::string family;
        std::optional<qv::CheckResult> answer;
        std::uint64_t local_others;
        std::string summary, detail;
    } cases[] = {
        {"who timed out", "linux", std::nullopt, 0, "other sessions: unknown", "The device did not answer `who`."},
        {"who not found", "darwin", qv::CheckResult{"sh: who: not found\n", true, 127, {}, {}}, 2,
         "other sessions: unknown \u00B7 2 other Quivenly sessions to this host", "The device did not answer `who`."},
        {"junos silent", "junos", std::nullopt, 0, "other sessions: unknown",
         "The device did not answer `show system users | no-more`."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        const auto o = run_presence_probe(
            [&](std::string_view) {
                ++calls;
                return c.answer;
            },
            PresenceProbeInput{c.family, "user", {}, c.local_others});
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(o.status, "unknown");
        EXPECT_EQ(o.summary, c.summary);
        EXPECT_EQ(o.detail, c.detail);
        EXPECT_TRUE(o.rows.empty());
    }
}

TEST(PresenceProbe, JunosRootSitsInTheShell) {
    std::vector<std::string> asked;
    (void)run_presence_probe(
        [&](std::string_view c) -> std::optional<qv::CheckResult> {
            asked.emplace_back(c);
            return qv::CheckResult{};
        },
        PresenceProbeInput{"Juniper MX", "root", {}, 0});
    EXPECT_EQ(asked, std::vector<std::string>{"cli -c \"show system users | no-more\""});
}

TEST(PresenceProbe, WhenASessionProbes) {
    struct Case {
        const char* name;
        Protocol protocol;
        std::string vendor, presence;
        bool setting, wanted;
    } cases[] = {
        {"setting on", Protocol::Ssh, "auto", "", true, true},
        {"setting off", Protocol::Ssh, "auto", "", false, false},
        {"profile on beats setting", Protocol::Ssh, "junos", "on", false, true},
        {"profile off beats setting", Protocol::Ssh, "junos", "off", true, false},
        {"vendor off", Protocol::Ssh, "off", "on", true, false},
        {"telnet has no second channel", Protocol::Telnet, "auto", "on", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectRequest p;
        p.protocol = c.protocol;
        p.vendor = c.vendor;
        p.presence = c.presence;
        EXPECT_EQ(presence_probe_wanted(p, c.setting), c.wanted);
    }
}

class PresenceRegistry : public qv::runtime::testing::RegistryTest {};

TEST_F(PresenceRegistry, OtherSessionsToTheSameHostAndTheEvent) {
    ConnectRequest a;
    a.host = "R1.example";
    ConnectRequest b = a;
    b.host = " r1.example ";
    ConnectRequest c = a;
    c.host = "r2.example";
    const auto ea = rt().enter_live_session(a);
    const auto eb = rt().enter_live_session(b);
    const auto ec = rt().enter_live_session(c);
    const auto ed = rt().enter_live_session(a);
    EXPECT_EQ(other_sessions_to_host(rt(), ea.id, a.host), 2u);
    EXPECT_EQ(other_sessions_to_host(rt(), ec.id, c.host), 0u);

    const auto o = presence_result({{"alice", "10.1.1.1", "", "p1"}}, other_sessions_to_host(rt(), ea.id, a.host));
    EXPECT_EQ(o.summary, "1 other login on the device \u00B7 2 other Quivenly sessions to this host");
    const auto e = presence_event(ea.id, o);
    EXPECT_EQ(e.id, ea.id);
    EXPECT_EQ(e.status, "ok");
    EXPECT_EQ(e.localOthers, 2u);
    EXPECT_EQ(e.detail, o.summary);
    EXPECT_EQ(e.rowsJson, R"([{"user":"alice","source":"10.1.1.1","when":"","line":"p1"}])");
}

TEST(PresenceProbe, LocalAddressesIncludeLoopback) {
    const auto all = local_interface_addresses();
    EXPECT_NE(std::find(all.begin(), all.end(), "127.0.0.1"), all.end());
}
