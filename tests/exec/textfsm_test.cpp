#include "exec/textfsm.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "peers/peer_process.hpp"
#include "base/json.hpp"

using namespace qv;
using namespace qv::exec;

namespace {

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(QUIVENLY_SOURCE_DIR) + "/tests/fixtures/templates/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<TemplateRow> run(std::string_view tmpl, std::string_view output) {
    auto rules = parse_textfsm_template(tmpl);
    EXPECT_TRUE(rules.ok()) << rules.error().message;
    if (!rules) return {};
    return apply_textfsm_template(*rules, output);
}

}  // namespace

TEST(Textfsm, ParseErrors) {
    struct Case { const char* name; const char* text; const char* error; };
    const Case cases[] = {
        {"empty", "", "The template has no rules."},
        {"values only", "Value A (\\S+)\n", "The template has no rules."},
        {"start without rules", "Value A (\\S+)\n\nStart\n# none\n", "The template has no rules."},
        {"value without regex", "Value X\nStart\n^x\n", "A Value needs a name and a regex."},
        {"bare Value", "Value\nStart\n^x\n", "Expected Value, got \"Value\"."},
        {"other header line", "  Values A b  \nStart\n^x\n", "Expected Value, got \"Values A b\"."},
        {"open placeholder", "Value PORT (\\S+)\nStart\n^${PORT\n", "A template placeholder is missing '}'."},
        {"unknown value", "Value PORT (\\S+)\nStart\n^${SPEED}\n", "Unknown value SPEED."},
        {"name is not trimmed", "Value PORT (\\S+)\nStart\n^${ PORT}\n", "Unknown value  PORT."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = parse_textfsm_template(c.text);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, c.error);
    }
    // The expression library's own words follow the fixed start.
    for (const char* bad : {"Value P (\\S+)\nStart\n^${P} ${P}\n", "Value P (\\S+\nStart\n^${P}\n", "Start\n^(x\n"}) {
        SCOPED_TRACE(bad);
        auto r = parse_textfsm_template(bad);
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.error().message.starts_with("Bad template rule: ")) << r.error().message;
        EXPECT_GT(r.error().message.size(), std::string_view("Bad template rule: ").size());
    }
}

TEST(Textfsm, RulesAndNames) {
    auto rules = parse_textfsm_template(
        "# comment first\n\nValue PORT (\\S+)\nValue STATE (up|down)\nValue PORT (\\d+)\n"
        "START\n  ^${PORT}\\s+${STATE} -> Record\n\n# between\nstart\n  ^x ->Record Next\n  ^y -> Continue\n");
    ASSERT_TRUE(rules.ok()) << rules.error().message;
    ASSERT_EQ(rules->size(), 3u);
    EXPECT_EQ((*rules)[0].regex->pattern(), "^(?P<PORT>(\\S+))\\s+(?P<STATE>(up|down))");
    EXPECT_EQ((*rules)[0].names, (std::vector<std::string>{"PORT", "STATE"}));
    EXPECT_TRUE((*rules)[0].record);
    EXPECT_TRUE((*rules)[1].record);
    EXPECT_EQ((*rules)[1].regex->pattern(), "^x");
    EXPECT_FALSE((*rules)[2].record);

    // Options before the name are the name: 'Required' is a field.
    auto opt = parse_textfsm_template("Value Required NAME (\\S+)\nStart\n^${Required}\n");
    ASSERT_TRUE(opt.ok());
    EXPECT_EQ((*opt)[0].regex->pattern(), "^(?P<Required>NAME (\\S+))");
}

TEST(Textfsm, ApplyRows) {
    const char* tmpl = "Value IF (\\S+)\nValue ST (\\S+)\nStart\n^Interface ${IF}\n^\\s+State: ${ST} -> Record\n";
    const auto rows = run(tmpl, "Interface ge-0/0/0\n  State: up\nInterface ge-0/0/1\n  State: down\n");
    EXPECT_EQ(rows, (std::vector<TemplateRow>{{{"IF", "ge-0/0/0"}, {"ST", "up"}}, {{"IF", "ge-0/0/1"}, {"ST", "down"}}}));

    // What follows the last record is still a row; a row recorded before any
    // ST capture holds no ST at all; the first matching rule wins; CR stays.
    const char* t2 = "Value IF (\\S+)\nValue ST (.+)\nStart\n^Interface ${IF} -> Record\n^Interface\n^\\s+State: ${ST}\n";
    const auto r2 = run(t2, "Interface a\n  State: up\r\nInterface b\n  State: down\n");
    EXPECT_EQ(r2, (std::vector<TemplateRow>{{{"IF", "a"}}, {{"IF", "b"}, {"ST", "up\r"}}, {{"ST", "down"}}}));

    // A record request with an empty row does nothing; an optional group
    // that did not take part leaves the earlier value.
    const char* t3 = "Value A (\\d+)\nValue B (x)\nStart\n^end -> Record\n^a=${A}(?:,${B})?\n";
    EXPECT_EQ(run(t3, "end\na=1,x\na=2\nend\nend\n"), (std::vector<TemplateRow>{{{"A", "2"}, {"B", "x"}}}));
    EXPECT_TRUE(run(t3, "").empty());
}

// The same template over recorded IOS output gives the rows the reference
// TextFSM implementation gives (empty fields there are absent here).
TEST(Textfsm, MatchesReferenceParser) {
    const std::string tmpl = fixture("show_interfaces.textfsm");
    const std::string output = fixture("show_interfaces.txt");
    ASSERT_FALSE(tmpl.empty());
    const auto ours = run(tmpl, output);
    ASSERT_EQ(ours.size(), 3u);
    EXPECT_EQ(ours[1].count("DESCRIPTION"), 0u);
    EXPECT_EQ(ours[1].at("LINK_STATUS"), "administratively down");

    const std::string dir = std::string(QUIVENLY_SOURCE_DIR) + "/tests/fixtures/templates/";
    const std::string cmd =
        "/usr/bin/python3 -c 'import json,sys,textfsm\n"
        "t=textfsm.TextFSM(open(sys.argv[1]))\n"
        "rows=t.ParseText(open(sys.argv[2]).read())\n"
        "print(json.dumps([{k:v for k,v in zip(t.header,r) if v!=\"\"} for r in rows]))' " +
        dir + "show_interfaces.textfsm " + dir + "show_interfaces.txt 2>/dev/null";
    std::FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    const int status = ::pclose(p);
    if (status != 0 || out.empty()) {
        if (test::peers_required()) FAIL() << "python3-textfsm is not installed";
        GTEST_SKIP() << "python3-textfsm is not installed";
    }
    auto ref = json::parse(out);
    ASSERT_TRUE(ref.ok());
    std::vector<TemplateRow> expected;
    for (const auto& row : *ref) {
        TemplateRow r;
        for (const auto& [k, v] : row.items()) r[k] = v.get<std::string>();
        expected.push_back(r);
    }
    EXPECT_EQ(ours, expected);
}
