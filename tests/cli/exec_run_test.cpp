// The pieces of exec that need no device: the JSON report's keys, the error
// line of an open failure, the audit writer and the agent gate.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "cli/exec_audit.hpp"
#include "cli/exec_gate.hpp"
#include "cli/exec_run.hpp"
#include "run_quivenly.hpp"
#include "support/process_env.hpp"

namespace qv::cli {
namespace {

std::vector<std::string> keys(const json::Value& object) {
    std::vector<std::string> out;
    for (const auto& [k, v] : json::members(object)) out.push_back(k);
    return out;
}

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ExecReport, KeysInByteOrderOptionalOnesOnlyWhenSet) {
    RunReport plain;
    plain.ok = true;
    plain.prompt = "R1#";
    ExecResult c;
    c.command = "show clock";
    c.ok = true;
    plain.commands.push_back(c);
    const auto v = exec_report_value(plain);
    EXPECT_EQ(keys(v), (std::vector<std::string>{"commands", "ok", "prompt", "verify"}));
    EXPECT_TRUE(v["verify"].is_null());
    EXPECT_EQ(keys(v["commands"][0]),
              (std::vector<std::string>{"command", "duration_ms", "matched_error", "ok", "output", "prompt", "timed_out"}));

    RunReport full = plain;
    full.elevated = true;
    full.error_code = 11;
    full.remote_exit = 3;
    full.checks.push_back(ExpectResult{});
    full.verify = ExpectResult{};
    full.commands[0].elevation = ElevationResult{};
    full.commands[0].error_code = 11;
    full.commands[0].remote_exit = 3;
    const auto w = exec_report_value(full);
    EXPECT_EQ(keys(w), (std::vector<std::string>{"checks", "commands", "elevated", "error_code", "ok", "prompt",
                                                 "remote_exit", "verify"}));
    EXPECT_EQ(keys(w["commands"][0]),
              (std::vector<std::string>{"command", "duration_ms", "elevation", "error_code", "matched_error", "ok",
                                        "output", "prompt", "remote_exit", "timed_out"}));
}

TEST(ExecReport, FirstJsonErrorLine) {
    EXPECT_FALSE(first_json_error_line("Connection refused"));
    EXPECT_FALSE(first_json_error_line("{\"error\":1}\n[\"error\"]"));
    const auto found = first_json_error_line("Host key unknown\n{\"error\":\"host key\",\"fingerprint\":\"SHA256:x\"}\n{\"error\":\"b\"}");
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)["error"], "host key");
    EXPECT_EQ((*found)["fingerprint"], "SHA256:x");
}

TEST(ExecAudit, LinesMasksAndFolders) {
    test::TempDir dir;
    const auto path = (dir / "a" / "b" / "audit.jsonl").string();
    const std::vector<std::string> masks = {"abc", "hunter2"};
    AuditEntry e{"ops", "show abc hunter2 hunter2", "2026-12-31T19:00:00Z", "r1", 23, "ok"};
    ASSERT_TRUE(append_audit_entry(path, e, masks));
    e.result = "fail";
    ASSERT_TRUE(append_audit_entry(path, e, masks));
    EXPECT_EQ(read_all(path),
              "{\"who\":\"ops\",\"what\":\"show abc *** ***\",\"when\":\"2026-12-31T19:00:00Z\",\"device\":\"r1\","
              "\"port\":23,\"result\":\"ok\"}\n"
              "{\"who\":\"ops\",\"what\":\"show abc *** ***\",\"when\":\"2026-12-31T19:00:00Z\",\"device\":\"r1\","
              "\"port\":23,\"result\":\"fail\"}\n");
    // A folder cannot be made where a file stands.
    const auto blocked = (dir / "a" / "b" / "audit.jsonl" / "x.jsonl").string();
    EXPECT_FALSE(append_audit_entry(blocked, e, masks));
    EXPECT_EQ(audit_time_text(std::chrono::system_clock::time_point(std::chrono::seconds(1798743600))),
              "2026-12-31T19:00:00Z");
}

class AgentGate : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(dir / "agent-policy.json")
            << R"({"allow":["custom probe"],"requireApproval":["show tech"],"deny":["erase"]})";
        env.set("QUIVENLY_CONFIG_DIR", dir.path().string());
        env.set("QUIVENLY_LOG_DIR", (dir / "logs").string());
    }
    static std::vector<ScriptStep> steps(std::initializer_list<const char*> texts) {
        std::vector<ScriptStep> out{ScriptStep{ScriptStep::Break{}}};
        for (const char* t : texts) out.push_back(ScriptStep{ScriptStep::Text{t}});
        return out;
    }
    test::TempDir dir;
    test::ScopedEnv env;
};

TEST_F(AgentGate, EachHeldCommandIsAskedAndANoEndsTheRun) {
    const Args args = {"exec", "--host", "r1", "--port", "2222", "--vendor", "ios"};
    std::vector<std::string> asked;
    const auto answers = [&](std::vector<bool> replies) {
        return AskPerson([&asked, replies, n = std::size_t{0}](const std::string& q) mutable -> std::optional<bool> {
            asked.push_back(q);
            return n < replies.size() ? std::optional<bool>(replies[n++]) : std::nullopt;
        });
    };
    // Read-only and allowed lines are never asked about.
    EXPECT_EQ(check_agent_policy_for_cli(args, steps({"show clock", "custom probe"}), answers({})), 0);
    EXPECT_TRUE(asked.empty());
    // Both held lines are asked in order; yes to both lets the run go on.
    EXPECT_EQ(check_agent_policy_for_cli(args, steps({"show tech", "reload"}), answers({true, true})), 0);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NE(asked[0].find("\"show tech\" to r1"), std::string::npos) << asked[0];
    EXPECT_NE(asked[1].find("\"reload\""), std::string::npos);
    // A denied line is refused without asking.
    asked.clear();
    EXPECT_EQ(check_agent_policy_for_cli(args, steps({"erase startup-config"}), answers({true})), kAgentHeldStatus);
    EXPECT_TRUE(asked.empty());

    const auto held = commands_needing_a_person(steps({"show tech", "erase x", "reload"}), "ios",
                                                AgentPolicy{{}, {"show tech"}, {"erase"}}, false);
    ASSERT_EQ(held.size(), 3u);
    EXPECT_EQ(held[0].reason, "policy");
    EXPECT_TRUE(held[1].denied);
    EXPECT_EQ(held[1].reason, "policy");
    EXPECT_EQ(held[2].reason, "write");
    auto report = json::parse(gate_report(args, held[2]));
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["command"], "reload");
    EXPECT_EQ((*report)["port"], 2222);
    EXPECT_EQ((*report)["status"], "approval_required");
}

TEST_F(AgentGate, NobodyToAskThroughTheProgram) {
    // Also with --dry-run: the plan is never printed for a held run.
    test::RunOptions o;
    o.env["QUIVENLY_AGENT"] = "1";
    o.env["QUIVENLY_CONFIG_DIR"] = dir.path().string();
    o.env["QUIVENLY_LOG_DIR"] = (dir / "logs").string();
    const auto r = test::run_quivenly(
        {"exec", "--approval-mode", "fail", "--host", "192.0.2.1", "--cmd", "show clock", "--cmd", "show tech", "--dry-run"},
        o);
    EXPECT_EQ(r.status, 77);
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.back(), '\n');
    auto report = json::parse(r.err);
    ASSERT_TRUE(report) << r.err;
    // The report is the policy's own (its approval id key is the policy's choice).
    auto names = keys(*report);
    ASSERT_FALSE(names.empty());
    EXPECT_TRUE(names.front().starts_with("approval")) << names.front();
    names.erase(names.begin());
    EXPECT_EQ(names, (std::vector<std::string>{"command", "host", "howToApprove", "port", "reason", "session", "status"}));
    EXPECT_EQ((*report)["command"], "show tech");
    EXPECT_EQ((*report)["host"], "192.0.2.1");
    EXPECT_EQ((*report)["port"], 22);
    EXPECT_EQ((*report)["reason"], "policy");
}

}  // namespace
}  // namespace qv::cli
