// exec before it connects: expect files, script steps, the nothing-to-run
// refusal and the dry-run plan (through the program, which must not connect).
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/exec_prepare.hpp"
#include "cli/expect_file.hpp"
#include "run_quivenly.hpp"
#include "support/process_env.hpp"

namespace qv::cli {
namespace {

TEST(ExpectFile, ErrorsAndRules) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // empty: success
    };
    const Case cases[] = {
        {"blank", "\n  \n\t\n", "The expect file is empty."},
        {"comments only", "# one\n  # two\n", "The expect file has no rules."},
        {"dash password", "- command: show\n  expect_match: x\n- password: hunter2\n",
         "An expect file must not contain a password."},
        {"Secret", "Secret: x\n", "An expect file must not contain a password."},
        {"two dashes", "--PASSWORD: x\n", "An expect file must not contain a password."},
        {"field first", "expect_match: x\n", "An expect rule must start with '- command:'."},
        {"no colon", "- command: show\n  expect_match x\n", "Could not read expect line \"expect_match x\"."},
        {"cmd key", "- cmd: show\n", "Unknown expect field \"cmd\"."},
        {"no pattern", "- command: show\n", "\"show\" needs expect_match or expect_no_match."},
        {"no command", "- expect_match: x\n", "An expect rule needs a command."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = parse_expect_text(c.text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.error);
    }
    auto ok = parse_expect_text("- command: show version\n  expect_match: Version\n- command: \"a:b\"\n"
                                "  expect_no_match: \"error\"\n");
    ASSERT_TRUE(ok) << ok.error().message;
    ASSERT_EQ(ok->size(), 2u);
    EXPECT_EQ((*ok)[0].expect_match, "Version");
    EXPECT_EQ((*ok)[1].command, "a:b");
    EXPECT_EQ((*ok)[1].expect_no_match, "error");
    EXPECT_FALSE((*ok)[1].expect_match);
}

TEST(ScriptSteps, OrderAndPipe) {
    auto steps = collect_script_steps({"exec", "--break", "--cmd", "a", "--cmd", "b", "x"}, std::string("piped\n"));
    ASSERT_TRUE(steps);
    EXPECT_EQ(script_step_lines(*steps), (std::vector<std::string>{"!break", "a", "b", "x"}));
    auto piped = collect_script_steps({"exec", "--host", "h"}, std::string("show ver\n\n!sleep 500 ms\r\nexit"));
    ASSERT_TRUE(piped);
    EXPECT_EQ(script_step_lines(*piped), (std::vector<std::string>{"show ver", "!sleep 500", "exit"}));
    auto bad = collect_script_steps({"exec", "--file", "/nonexistent/qv"}, std::nullopt);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "Could not read /nonexistent/qv: No such file or directory");
}

TEST(ExecPrepare, ThroughTheProgram) {
    qv::test::TempDir dir;
    { std::ofstream(dir / "rules.yml") << "- command: show clock\n  expect_match: \":\"\n  expect_no_match: err\n"; }
    { std::ofstream(dir / "latin1.txt") << "caf\xe9\n"; }
    const std::string plan_head = "dry-run: send nothing\nThis plan does not connect and does not send a password.\n";
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> stdin_text;
        std::string out, err;
        int status;
    };
    const Case cases[] = {
        {{"exec", "--host", "H", "--cmd", "show ver", "--dry-run"}, {}, plan_head + "host: H\ncommand: show ver\n",
         "", 0},
        {{"exec", "--dry-run", "--expect-file", (dir / "rules.yml").string()}, {},
         plan_head + "command: (none)\ncheck: show clock\n  expect_match: :\n  expect_no_match: err\n", "", 0},
        {{"exec", "--cmd", "!sleep 500", "--verify", "show run", "--dry-run"}, {},
         plan_head + "command: !sleep 500\nverify: show run\n", "", 0},
        {{"exec", "--host", "H", "--dry-run"}, "show a\nshow b\n", plan_head + "host: H\ncommand: show a\ncommand: show b\n",
         "", 0},
        {{"exec", "--host", "H", "--dry-run", "--cmd", "one"}, "not read\n", plan_head + "host: H\ncommand: one\n", "", 0},
        {{"exec", "--host", "H"}, {}, "",
         "Give a command, --file, or pipe commands on stdin.\nExample: quivenly exec --host 192.0.2.10 "
         "--trust-host-key --cmd 'show version'\n",
         2},
        {{"exec", "--file", (dir / "latin1.txt").string()}, {}, "",
         "Could not read " + (dir / "latin1.txt").string() + ": stream did not contain valid UTF-8\n", 2},
        {{"exec", "--cmd", "x", "--expect-file", (dir / "missing.yml").string()}, {}, "",
         "Could not read " + (dir / "missing.yml").string() + ": No such file or directory\n", 2},
        {{"exec", "--import-putty", "--dry-run", "--cmd", "x"}, {}, plan_head + "command: x\n",
         "PuTTY stores host keys in ~/.putty/sshhostkeys, not in a file Quivenly can share across accounts. On "
         "Windows, Quivenly can read that key when you pass --import-putty. Copy the result into the file from "
         "--known-hosts or QUIVENLY_KNOWN_HOSTS so a service account does not depend on a user registry.\n",
         0},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& a : c.args) label += "[" + a + "]";
        SCOPED_TRACE(label);
        qv::test::RunOptions o;
        o.stdin_text = c.stdin_text;
        o.env["QUIVENLY_AGENT"] = std::nullopt;
        const auto r = qv::test::run_quivenly(c.args, o);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

TEST(ExecPrepare, AgentModeNeedsExactlyOne) {
    for (const char* v : {"yes", "true", " 1", "1 "}) {
        SCOPED_TRACE(v);
        qv::test::ScopedEnv env;
        env.set("QUIVENLY_AGENT", v);
        EXPECT_FALSE(agent_mode_enabled({"exec"}));
    }
    qv::test::ScopedEnv env;
    env.set("QUIVENLY_AGENT", "1");
    EXPECT_TRUE(agent_mode_enabled({"exec"}));
}

}  // namespace
}  // namespace qv::cli
