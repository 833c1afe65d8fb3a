#include "exec/backup.hpp"

#include <gtest/gtest.h>

#include "base/text_decode.hpp"

using namespace qv;
using namespace qv::exec;

namespace {

std::string utf16le(std::string_view ascii, bool bom) {
    std::string out = bom ? "\xFF\xFE" : "";
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

}  // namespace

TEST(BackupText, DecodeBytes) {
    struct Case { const char* name; std::string bytes; std::string text; };
    const Case cases[] = {
        {"utf-8 bom", "\xEF\xBB\xBFhost r1\n", "host r1\n"},
        {"utf-8 bom, bad byte", "\xEF\xBB\xBF" "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"utf-16le bom", utf16le("ab\n", true), "ab\n"},
        {"utf-16be bom", std::string("\xFE\xFF\0a\0b", 6), "ab"},
        {"utf-16le bom, odd last byte", std::string("\xFF\xFE" "a\0" "b", 5), "ab"},
        {"utf-16le surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},
        {"utf-16le lone surrogate", std::string("\xFF\xFE\x00\xD8" "a\0", 6), "\xEF\xBF\xBD" "a"},
        // Plain ASCII as UTF-16 without a mark is valid UTF-8: zeros stay.
        {"utf-16le no bom ascii", utf16le("interface", false), utf16le("interface", false)},
        {"utf-16le no bom, invalid utf-8",
         std::string("\xE9\0t\0\xE9\0 \0x\0", 10), "\xC3\xA9t\xC3\xA9 x"},
        {"latin-1 short", "caf\xE9", "caf\xEF\xBF\xBD"},
        {"latin-1 long", "r\xE9sum\xE9 text", "r\xEF\xBF\xBDsum\xEF\xBF\xBD text"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_text_bytes(c.bytes), c.text);
    }
    auto missing = read_text_file("/nonexistent/x.cfg");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "Could not read /nonexistent/x.cfg: No such file or directory");
    auto dir = read_text_file("/");
    ASSERT_FALSE(dir.ok());
    EXPECT_EQ(dir.error().message, "Could not read /: Is a directory");
}

TEST(BackupVendor, Choice) {
    EXPECT_FALSE(vendor_option_set(" "));
    EXPECT_FALSE(vendor_option_set(" AUTO "));
    EXPECT_TRUE(vendor_option_set("autox"));
    EXPECT_EQ(choose_vendor("Auto ", " Juniper", ""), "Juniper");
    EXPECT_EQ(running_config_command(choose_vendor("Auto ", " Juniper", "")), "show configuration | display set");
    EXPECT_EQ(choose_vendor(" ios ", "junos", "user@r1> "), "ios");
    EXPECT_EQ(choose_vendor("", "", "\r\nuser@r1> \r\n"), "junos");
    EXPECT_EQ(choose_vendor("auto", "", "nothing here"), "");
    EXPECT_EQ(running_config_command(""), "show running-config");
    EXPECT_EQ(running_config_command(" JUNOS "), "show configuration | display set");
    EXPECT_EQ(running_config_command("nxos"), "show running-config");
    EXPECT_EQ(alternate_backup_vendor("JUNIPER"), "ios");
    for (const char* v : {"ios", "cisco", ""}) EXPECT_EQ(alternate_backup_vendor(v), "junos") << v;

    EXPECT_EQ(detect_vendor("Cisco Nexus Operating System (NX-OS) Software"), "nxos");
    EXPECT_EQ(detect_vendor("JUNOS Software Release [23.4R1]"), "junos");
    EXPECT_EQ(detect_vendor("Model: mx204\nJuniper Networks, Inc."), "junos");
    EXPECT_EQ(detect_vendor("Cisco IOS Software, C2960 Software"), "ios");
    EXPECT_EQ(detect_vendor("Linux host 6.1.0\nqv@host:~$ "), std::nullopt);

    EXPECT_TRUE(is_unknown_command_output("   ^\n% INVALID INPUT detected at '^' marker."));
    EXPECT_TRUE(is_unknown_command_output("error: unknown command: running-config"));
    EXPECT_FALSE(is_unknown_command_output("% Incomplete command."));
    EXPECT_TRUE(is_unknown_command_output("-bash: show: command not found\n"));
    EXPECT_TRUE(is_unknown_command_output("zsh: command not found: show\n"));
    EXPECT_FALSE(is_unknown_command_output("alias ll='ls -l'  # command not found otherwise\n"));
}

TEST(BackupSections, ConfigReader) {
    const auto r = parse_config_sections(
        "Processor board ID: FTX1234\r\n"
        "Last configuration change at 10:00:00 UTC\n"
        "! comment: ignored\n"
        "interface GigabitEthernet0/1\n"
        " description  uplink \n"
        " shutdown\n"
        " no shutdown\n"
        "interface \n"
        "Gi0/2 up 192.0.2.7 extra\n"
        "Vlan1 unassigned YES\n"
        "10/100 half auto\n");
    const ParsedRecords expected = {
        {{"version", "Processor board ID"}, "FTX1234"},
        {{"GigabitEthernet0/1", "present"}, "yes"},
        {{"GigabitEthernet0/1", "description"}, "uplink"},
        {{"GigabitEthernet0/1", "shutdown"}, "no"},
        {{"Gi0/2", "status"}, "up"},
        {{"Gi0/2", "address"}, "192.0.2.7"},
        {{"10/100", "status"}, "half"},
        {{"10/100", "address"}, "auto"},
    };
    EXPECT_EQ(r, expected);
}

TEST(BackupSections, TemplateRows) {
    const std::vector<TemplateRow> rows = {
        {{"INTERFACE", "ge-0/0/0"}, {"STATE", "up"}},
        {{"A", "1"}},
        {{"INTERFACE", ""}, {"STATE", "x"}},
        {{"INTERFACE", "ge-0/0/0"}, {"MTU", "1500"}},
    };
    const ParsedRecords expected = {
        {{"ge-0/0/0", "STATE"}, "up"},
        {{"ge-0/0/0", "MTU"}, "1500"},
        {{"row2", "A"}, "1"},
        {{"", "STATE"}, "x"},
    };
    EXPECT_EQ(template_rows_to_records(rows), expected);
}

TEST(BackupDiff, StructuredChanges) {
    const char* left = "interface Gi0/1\n description old\ninterface Gi0/2\n shutdown\n";
    const char* right = "interface Gi0/1\n description new\ninterface Gi0/3\n description uplink\n";
    auto changes = diff_parsed_outputs(left, right, std::nullopt);
    ASSERT_TRUE(changes.ok());
    const std::vector<DiffChange> expected = {
        {"Gi0/1", "description", "changed", "old", "new"},
        {"Gi0/2", "present", "removed", "yes", ""},
        {"Gi0/2", "shutdown", "removed", "yes", ""},
        {"Gi0/3", "description", "added", "", "uplink"},
        {"Gi0/3", "present", "added", "", "yes"},
    };
    EXPECT_EQ(*changes, expected);
    EXPECT_EQ(format_diff_changes(*changes),
              "changed Gi0/1 description: old -> new\n"
              "removed Gi0/2 present: yes -> (last seen empty)\n"
              "removed Gi0/2 shutdown: yes -> (last seen empty)\n"
              "added Gi0/3 description: (last seen empty) -> uplink\n"
              "added Gi0/3 present: (last seen empty) -> yes\n");
    EXPECT_EQ(format_diff_changes({}), "No changes. Last seen values match.\n");
    EXPECT_EQ(diff_changes_json({{"s", "k\"", "added", "", "v"}}),
              R"([{"section":"s","key":"k\"","kind":"added","before":"","after":"v"}])");
    EXPECT_EQ(diff_changes_json({}), "[]");

    // Rows without INTERFACE are keyed by position: one row added on top
    // shifts every later one.
    const std::string tmpl = "Value A (\\S+)\nStart\n^a ${A} -> Record\n";
    auto shifted = diff_parsed_outputs("a 1\na 2\n", "a 0\na 1\na 2\n", tmpl);
    ASSERT_TRUE(shifted.ok());
    EXPECT_EQ(*shifted, (std::vector<DiffChange>{{"row1", "A", "changed", "1", "0"},
                                                 {"row2", "A", "changed", "2", "1"},
                                                 {"row3", "A", "added", "", "2"}}));
    auto bad = diff_parsed_outputs("", "", std::string("Value X\n"));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, "A Value needs a name and a regex.");
}

namespace {

ExecResult result(std::string command, bool ok, std::string output, std::optional<std::string> error = {}) {
    ExecResult r;
    r.command = std::move(command);
    r.ok = ok;
    r.output = std::move(output);
    r.matched_error = std::move(error);
    return r;
}

// A device that answers each command from a table and notes what it got.
struct FakeDevice {
    std::map<std::string, std::vector<ExecResult>> answers;
    std::vector<std::pair<std::string, std::optional<std::string>>> sent;
    std::string prompt;

    BackupCommandRunner runner() {
        return [this](const std::string& command, const std::optional<std::string>& vendor) -> Result<RunReport> {
            sent.emplace_back(command, vendor);
            auto it = answers.find(command);
            if (it == answers.end()) return make_error("no answer for " + command);
            RunReport report;
            report.prompt = prompt;
            report.commands = it->second;
            return report;
        };
    }
};

}  // namespace

TEST(BackupFetch, FamiliesAndFallback) {
    const auto nothing = [] { return std::string(); };
    using Sent = std::vector<std::pair<std::string, std::optional<std::string>>>;
    {
        // Junos named by "show version" only.
        FakeDevice d;
        d.answers["show version"] = {result("show version", true, "Model: mx\nJunos: 23.4R1\n")};
        d.answers["show configuration | display set"] = {
            result("show configuration | display set", true, "set system host-name r1\n")};
        auto config = fetch_running_config("", d.runner(), nothing);
        ASSERT_TRUE(config.ok()) << config.error().message;
        EXPECT_EQ(*config, "set system host-name r1\n");
        EXPECT_EQ(d.sent, (Sent{{"show version", std::nullopt}, {"show configuration | display set", "junos"}}));
    }
    {
        // Nothing found: plain "ios" (no vendor for the engine), then the
        // Junos command after "% Invalid input".
        FakeDevice d;
        d.answers["show version"] = {result("show version", true, "?\n")};
        d.answers["show running-config"] = {
            result("show running-config", false, "       ^\n% Invalid input detected at '^' marker.\n")};
        d.answers["show configuration | display set"] = {
            result("show configuration | display set", true, "set interfaces ge-0/0/0 unit 0\n")};
        auto config = fetch_running_config("", d.runner(), nothing);
        ASSERT_TRUE(config.ok()) << config.error().message;
        EXPECT_EQ(*config, "set interfaces ge-0/0/0 unit 0\n");
        EXPECT_EQ(d.sent, (Sent{{"show version", std::nullopt},
                                {"show running-config", std::nullopt},
                                {"show configuration | display set", std::nullopt}}));
    }
    {
        // Both rejected: the last matched error is the answer.
        FakeDevice d;
        d.answers["show configuration | display set"] = {
            result("show configuration | display set", false, "", "error: unknown command")};
        d.answers["show running-config"] = {
            result("show running-config", false, "", "% Invalid input detected at '^' marker.")};
        auto config = fetch_running_config("Juniper", d.runner(), nothing);
        ASSERT_FALSE(config.ok());
        EXPECT_EQ(config.error().message, "% Invalid input detected at '^' marker.");
        EXPECT_EQ(d.sent, (Sent{{"show configuration | display set", "Juniper"}, {"show running-config", std::nullopt}}));
    }
    {
        // An empty configuration is none, and without an unknown-command
        // answer there is no second try.
        FakeDevice d;
        d.answers["show running-config"] = {result("show running-config", true, " \r\n")};
        auto config = fetch_running_config("ios", d.runner(), nothing);
        ASSERT_FALSE(config.ok());
        EXPECT_EQ(config.error().message, "The device did not return a configuration.");
        EXPECT_EQ(d.sent.size(), 1u);
    }
    {
        // The session's own text counts for detection; a failed run is its error.
        FakeDevice d;
        d.answers["show version"] = {result("show version", true, "")};
        auto config = fetch_running_config("", d.runner(), [] { return std::string("user@r1> "); });
        ASSERT_FALSE(config.ok());
        EXPECT_EQ(config.error().message, "no answer for show configuration | display set");
    }
}
