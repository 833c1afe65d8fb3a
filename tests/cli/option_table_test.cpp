// The option table against what the program prints and refuses: the help
// and completion scripts as they were recorded before the table existed,
// each command's accepted options, and the usage text, completions and
// sources naming no option the table does not have.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "cli/args.hpp"
#include "cli/completions.hpp"
#include "cli/entry.hpp"
#include "cli/option_table.hpp"
#include "cli/plink_args.hpp"
#include "cli/usage.hpp"
#include "run_quivenly.hpp"

namespace qv::cli {
namespace {

namespace fs = std::filesystem;

const fs::path kRoot = fs::path(QUIVENLY_SOURCE_DIR);

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

using Set = std::set<std::string, std::less<>>;

Set as_set(const std::vector<std::string_view>& names) { return Set(names.begin(), names.end()); }

// Every option-like word ("-x", "--name") in `text`, standing on its own.
Set option_words(std::string_view text, const char* pattern) {
    Set out;
    re2::StringPiece input(text.data(), text.size());
    std::string word;
    const RE2 re(pattern);
    while (RE2::FindAndConsume(&input, re, &word)) out.insert(word);
    return out;
}

TEST(OptionTable, HelpAndCompletionsPrintWhatWasRecorded) {
    const fs::path dir = kRoot / "tests" / "fixtures" / "cli";
    const struct {
        std::vector<std::string> args;
        const char* file;
    } cases[] = {
        {{"--help"}, "usage.txt"},
        {{"exec", "--help"}, "usage.txt"},
        {{"headless", "-h"}, "usage.txt"},
        {{"completions", "bash"}, "completions.bash"},
        {{"completions", "zsh"}, "completions.zsh"},
        {{"completions", "pwsh"}, "completions.powershell"},
    };
    for (const auto& c : cases) {
        const auto r = test::run_quivenly(c.args);
        EXPECT_EQ(r.status, 0) << c.args.front();
        EXPECT_EQ(r.out, read_text(dir / c.file)) << c.args.front() << " " << c.args.back();
        EXPECT_EQ(r.err, "");
    }
}

// The lists each refusing command kept before the table.
TEST(OptionTable, RefusingCommandsTakeTheOptionsTheyTookBefore) {
    std::istringstream lines(read_text(kRoot / "tests" / "fixtures" / "cli" / "refusing_commands.txt"));
    std::size_t commands = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line.front() == '#') continue;
        std::istringstream words(line);
        std::string command;
        words >> command;
        const Set before{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
        const auto* entry = find_command_options(command);
        ASSERT_NE(entry, nullptr) << command;
        EXPECT_TRUE(entry->refuses_unknown) << command;
        EXPECT_EQ(as_set(accepted_options(command)), before) << command;
        ++commands;
    }
    // No other command refuses an option it does not know.
    std::size_t refusing = 0;
    for (const auto& c : command_options()) refusing += c.refuses_unknown ? c.words.size() : 0;
    EXPECT_EQ(refusing, commands);
    EXPECT_EQ(commands, 7u);
}

// The shared readers' flags: never the next word's owner. The last five were
// read as flags by their commands but let the readers take the next word as
// their value (`exec --sudo-password-stdin 'sudo id'` lost its command).
TEST(OptionTable, FlagsAreTheTablesFlags) {
    const Set flags = {
        "-v", "-h", "-A", "--all", "--raw", "--json", "--help", "--wake", "--quiet", "--prune", "--break",
        "--agent", "--no-log", "--verbose", "--dry-run", "--no-wake", "--headless", "--trace-io", "--structured",
        "--accept-new", "--allow-write", "--import-putty", "--no-keepalive", "--wait-for-echo", "--legacy-device",
        "--no-legacy-ssh", "--trust-host-key", "--disable-paging", "--auto-reconnect", "--baud-autosense",
        "--password-stdin", "--no-stop-on-error", "--no-link-keepalive", "--no-auto-reconnect",
        "--sudo-password-stdin", "--verify-echo", "--no-verify-echo", "--wait-for-prompt", "--no-wait-for-prompt",
    };
    Set got;
    for (const auto& o : option_rows()) {
        if (is_value_less_flag(o.name)) got.insert(std::string(o.name));
    }
    EXPECT_EQ(got, flags);
    // plink's own words stay out of the shared readers.
    for (std::string_view w : {"-batch", "-t", "-T", "-a", "-noagent", "-ssh"}) EXPECT_FALSE(is_value_less_flag(w)) << w;

    EXPECT_EQ(positional_args({"exec", "--host", "h", "--sudo-password-stdin", "sudo id"}),
              (std::vector<std::string>{"sudo id"}));
    EXPECT_EQ(positional_args({"exec", "--keepalive", "30", "show ver"}), (std::vector<std::string>{"show ver"}));
}

bool is_command_word(std::string_view w) { return is_known_command(w) || is_window_launch_flag(w); }

// Every option the usage text, the completions or the command line's sources
// name is in the table, the completions offer a command only what it takes,
// and every option the table holds is offered or explained somewhere.
TEST(OptionTable, UsageCompletionsAndSourcesAgreeWithTheTable) {
    Set names;
    for (const auto& o : option_rows()) EXPECT_TRUE(names.insert(std::string(o.name)).second) << o.name;

    Set taken;
    Set offered;
    for (const auto& c : command_options()) {
        for (std::string_view n : accepted_options(c.words.front())) {
            EXPECT_TRUE(names.contains(n)) << c.words.front() << " takes " << n << ", which has no row";
            taken.insert(std::string(n));
        }
        for (std::string_view n : c.offered) offered.insert(std::string(n));
    }
    for (std::string_view n : common_offered_options()) {
        EXPECT_TRUE(taken.contains(n)) << n;
        offered.insert(std::string(n));
    }
    EXPECT_EQ(taken, names) << "a row no command takes";

    // The usage text: every option it names is one some command takes.
    const Set in_usage = option_words(usage_text(), R"((?:^|[\s\[(|,])(--[a-z][a-z0-9-]*[a-z0-9]))");
    for (const auto& w : in_usage) {
        if (!is_command_word(w)) {
            EXPECT_TRUE(taken.contains(w)) << "the usage text names " << w;
        }
    }

    // PowerShell's option words are among the common ones.
    const std::string ps(*completion_script("powershell"));
    for (const auto& w : option_words(ps, R"x("(--?[a-z][a-z-]*)")x")) EXPECT_TRUE(offered.contains(w)) << w;

    // plink's offered words are ones its own parser takes.
    for (std::string_view w : find_command_options("plink")->offered) {
        const OptionRow* row = find_option(w);
        ASSERT_NE(row, nullptr) << w;
        Args args = {"plink", std::string(w)};
        if (row->takes == Takes::Value) args.emplace_back(w == "-sercfg" ? "9600" : "x");
        if (w == "--hostkey-policy") args.back() = "accept-new";
        args.emplace_back("host");
        const auto parsed = parse_plink_args(args);
        if (!parsed) {
            EXPECT_EQ(parsed.error().message.find("not supported"), std::string::npos)
                << w << ": " << parsed.error().message;
        }
    }

    // Every option a command takes is offered by its completion or named in
    // the usage text, apart from these, which scripts pass and people rarely
    // type.
    const Set unlisted = {
        "--approval-mode", "--auth-methods", "--auto-reconnect", "--device", "--dynamic", "--error",
        "--expect-match", "--expect-no-match", "--import-putty", "--keepalive", "--keepalive-mode",
        "--keepalive-payload", "--left", "--legacy-device", "--link-keepalive", "--link-keepalive-max",
        "--no-auto-reconnect", "--no-keepalive", "--no-link-keepalive", "--no-stop-on-error", "--no-verify-echo",
        "--no-wait-for-prompt", "--out", "--retries", "--right", "--structured", "--verify", "--verify-echo",
        "--wait-for-prompt", "-h",
    };
    Set shown_nowhere;
    for (const auto& n : names) {
        if (!offered.contains(n) && !in_usage.contains(n)) shown_nowhere.insert(n);
    }
    EXPECT_EQ(shown_nowhere, unlisted);

    // Every option word the command line's sources spell out has a row
    // (plink's PuTTY words are its parser's own; the usage text is prose).
    const Set skip = {"plink_args.cpp", "usage.cpp", "option_table.cpp"};
    for (const auto& entry : fs::directory_iterator(kRoot / "core" / "src" / "cli")) {
        const std::string file = entry.path().filename().string();
        if (entry.path().extension() != ".cpp" || skip.contains(file)) continue;
        for (const auto& w : option_words(read_text(entry.path()), R"x("(--?[a-zA-Z][a-zA-Z0-9-]*[a-zA-Z0-9])")x")) {
            if (!is_command_word(w)) {
                EXPECT_TRUE(names.contains(w)) << file << " reads " << w << ", which has no row";
            }
        }
    }
}

}  // namespace
}  // namespace qv::cli
