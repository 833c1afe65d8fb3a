// exec before it connects.
#include "cli/exec_prepare.hpp"

#include <cstdlib>

#include <unistd.h>

#include "cli/messages.hpp"
#include "cli/output.hpp"
#include "cli/process.hpp"
#include "exec/script_step.hpp"
#include "platform/atomic_file.hpp"
#include "platform/terminal_input.hpp"
#include "base/json.hpp"

namespace qv::cli {

namespace {

void add_lines(std::vector<ScriptStep>& steps, std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto nl = text.find('\n', start);
        const auto line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (auto step = exec::parse_script_step(line)) steps.push_back(std::move(*step));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
}

}  // namespace

PipedText read_kept_stdin() {
    const int fd = kept_stdin_fd();
    if (fd < 0) return std::nullopt;
    std::string text;
    if (!platform::read_to_end(fd, text).ok()) return std::nullopt;
    if (!json::is_valid_utf8(text)) return std::nullopt;
    return text;
}

Result<std::vector<ScriptStep>> collect_script_steps(const Args& args, const PipedText& piped) {
    std::vector<ScriptStep> steps;
    if (has_flag(args, "--break")) steps.push_back(ScriptStep{ScriptStep::Break{}});
    const auto file = option_value(args, "--file");
    if (file) {
        auto text = read_utf8_file(*file);
        if (!text) return text.error();
        add_lines(steps, *text);
    }
    std::vector<std::string> commands = option_values(args, "--cmd");
    for (auto& p : positional_args(args)) commands.push_back(std::move(p));
    if (commands.empty() && !has_flag(args, "--file") && piped) add_lines(steps, *piped);
    for (const auto& c : commands) {
        if (auto step = exec::parse_script_step(c)) steps.push_back(std::move(*step));
    }
    return steps;
}

bool agent_mode_enabled(const Args& args) {
    if (has_flag(args, "--agent")) return true;
    const char* v = std::getenv("QUIVENLY_AGENT");
    return v != nullptr && std::string_view(v) == "1";
}

bool approval_cannot_prompt(const Args& args) {
    if (option_value(args, "--approval-mode") == std::optional<std::string>("fail")) return true;
    return !platform::is_terminal(STDIN_FILENO);
}

std::string format_exec_dry_run_plan(const std::string& host, std::span<const ScriptStep> steps,
                                     const std::optional<std::string>& verify, std::span<const ExpectRule> expect) {
    std::vector<std::string> lines = {"dry-run: send nothing", "This plan does not connect and does not send a password."};
    if (!host.empty()) lines.push_back("host: " + host);
    if (steps.empty()) lines.emplace_back("command: (none)");
    for (const auto& text : script_step_lines(steps)) lines.push_back("command: " + text);
    if (verify) lines.push_back("verify: " + *verify);
    for (const auto& rule : expect) {
        lines.push_back("check: " + rule.command);
        if (rule.expect_match) lines.push_back("  expect_match: " + *rule.expect_match);
        if (rule.expect_no_match) lines.push_back("  expect_no_match: " + *rule.expect_no_match);
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

ExecPrepared exec_prepare(const Args& args, const PipedText& piped, const AskPerson& ask) {
    if (has_flag(args, "--import-putty")) write_err(std::string(msg::kImportPuttyNote) + "\n");
    auto steps = collect_script_steps(args, piped);
    if (!steps) {
        write_err(steps.error().message + "\n");
        return 2;
    }
    const auto verify = option_value(args, "--verify");
    auto expect = load_expect_file(args);
    if (!expect) {
        write_err(expect.error().message + "\n");
        return 2;
    }
    if (!verify && steps->empty() && expect->empty()) {
        write_err(std::string(msg::kExecNothing) + "\n");
        return 2;
    }
    const bool agent = agent_mode_enabled(args);
    const bool cannot_ask = agent && approval_cannot_prompt(args);
    if (cannot_ask) {
        if (const int held = check_agent_policy_for_cli(args, *steps); held != 0) return held;
    }
    if (has_flag(args, "--dry-run")) {
        write_out(format_exec_dry_run_plan(option_value(args, "--host").value_or(""), *steps, verify, *expect) + "\n");
        return 0;
    }
    if (agent && !cannot_ask) {
        // A person is at the terminal: each held command is theirs to allow.
        if (const int held = check_agent_policy_for_cli(args, *steps, ask); held != 0) return held;
    }
    return std::move(*steps);
}

}  // namespace qv::cli
