#include "exec/agent_policy.hpp"

#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "store/store.hpp"

using namespace qv::exec;
namespace fs = std::filesystem;

namespace {

const PolicyDecision kAllow{};
PolicyDecision needs(std::string reason) { return {PolicyVerdict::RequireApproval, std::move(reason)}; }
const PolicyDecision kDeny{PolicyVerdict::Deny, "policy"};

std::string describe(const PolicyDecision& d) {
    const char* v = d.verdict == PolicyVerdict::Allow ? "allow" : d.verdict == PolicyVerdict::Deny ? "deny" : "approve";
    return std::string(v) + "/" + d.reason;
}

struct Case {
    const char* name;
    qv::AgentPolicy policy;
    std::string vendor, command;
    PolicyDecision expected;
};

}  // namespace

TEST(AgentPolicy, ListsAndClassificationDecideInTheirOrder) {
    const Case cases[] = {
        {"no policy, read", {}, "ios", "show version", kAllow},
        {"no policy, change", {}, "ios", "conf t", needs("write")},
        {"no policy, unknown", {}, "ios", "sh ver", needs("unknown_command")},
        {"allow clears an unknown command", {{"sh ver"}, {}, {}}, "ios", "SH   VER", kAllow},
        {"allow never clears a change", {{"conf t"}, {}, {}}, "ios", "conf t", needs("write")},
        {"deny by leading words", {{}, {}, {"reload"}}, "ios", "reload in 5", kDeny},
        {"deny in a second part", {{}, {}, {"reload"}}, "junos", "show version; reload", kDeny},
        {"ios does not split", {{}, {}, {"reload"}}, "ios", "show version; reload", kAllow},
        {"require approval of a read", {{}, {"show running-config"}, {}}, "ios", "show running-config",
         needs("policy")},
        {"policy outranks write", {{}, {"show running-config"}, {}}, "junos", "delete x; show running-config",
         needs("policy")},
        {"blank entries match nothing", {{"  ", ""}, {""}, {" "}}, "ios", "sh ver", needs("unknown_command")},
        {"empty command", {{}, {}, {"reload"}}, "ios", "", kAllow},
        {"normalises to empty", {}, "ios", "\x15\r\n", kAllow},
        {"showx is not show", {{"show"}, {}, {}}, "ios", "showx", needs("unknown_command")},
        // Held over the literal rules: every line of the text is checked.
        {"deny on a later line", {{}, {}, {"reload"}}, "ios", "show ver\nreload", kDeny},
        {"write on a later line", {}, "ios", "show ver\r\nconf t", needs("write")},
        {"a redirect writes", {{"show run"}, {}, {}}, "junos", "show configuration | save x", needs("write")},
        {"linux separators", {{}, {}, {"reboot"}}, "linux", "uptime && reboot", kDeny},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(check_command_policy(c.vendor, c.command, c.policy)), describe(c.expected));
    }
}

TEST(AgentPolicy, ADamagedPolicyHoldsEveryCommand) {
    EXPECT_EQ(describe(check_command_policy("ios", "show version", {}, true)), describe(needs("policy")));
    EXPECT_EQ(describe(check_command_policy("ios", "  \r\n", {}, true)), describe(kAllow));
}

TEST(AgentPolicy, ThePolicyFileIsReadStrictlyButFailsClosed) {
    const fs::path dir = fs::temp_directory_path() / ("qv-policy-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const auto write = [&](const std::string& text) { std::ofstream(dir / "agent-policy.json") << text; };

    auto r = qv::store::read_agent_policy(dir);
    EXPECT_FALSE(r.problem) << "no file is the default policy, not damage";
    EXPECT_EQ(r.policy, qv::AgentPolicy{});

    write("\xEF\xBB\xBF{\"deny\":[\"reload\"],\"extra\":1}");
    r = qv::store::read_agent_policy(dir);
    EXPECT_FALSE(r.problem) << "a byte-order mark is skipped as in every other file";
    EXPECT_EQ(r.policy.deny, std::vector<std::string>{"reload"});

    for (const std::string bad : {"{\"allow\":\"show\"}", "{\"deny\":[],\"deny\":[]}", "{} x", "not json"}) {
        SCOPED_TRACE(bad);
        write(bad);
        r = qv::store::read_agent_policy(dir);
        ASSERT_TRUE(r.problem);
        EXPECT_NE(r.problem->find("agent-policy.json"), std::string::npos) << *r.problem;
        EXPECT_EQ(describe(check_command_policy("ios", "show version", r.policy, r.problem.has_value())),
                  describe(needs("policy")));
    }
    fs::remove_all(dir);
}

TEST(AgentPolicy, TheReportIsCompactSortedAndMasked) {
    const std::string how =
        "A person approves it in the Quivenly window, or pre-approves the session or host in Settings.";
    EXPECT_EQ(policy_report_with_id("11111111-2222-4333-8444-555555555555", "write", "snmp-server community public RO",
                                    "192.0.2.10", 22, ""),
              "{\"approval\":\"11111111-2222-4333-8444-555555555555\",\"command\":\"snmp-server community "
              "\u2022\u2022\u2022\u2022 RO\",\"host\":\"192.0.2.10\",\"howToApprove\":\"" +
                  how + "\",\"port\":22,\"reason\":\"write\",\"session\":\"\",\"status\":\"approval_required\"}");
    for (const char* reason : {"policy", "unknown_command"}) {
        const std::string r = policy_report_with_id("x", reason, "show ver", "h", 65535, "s-1");
        EXPECT_NE(r.find(std::string("\"reason\":\"") + reason + "\""), std::string::npos);
        EXPECT_NE(r.find("\"port\":65535,"), std::string::npos);
    }
    std::set<std::string> ids;
    for (int i = 0; i < 2; ++i) {
        const std::string r = write_policy_report("write", "conf t", "h", 22, "");
        const std::string id = r.substr(13, 36);
        EXPECT_EQ(id[14], '4') << r;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 2u) << "every report has its own approval id";
}
