// What exec does before it connects: the script steps from the options, a
// file and piped input; the expect file; the refusal when there is nothing
// to run; the agent-mode gate; and the dry-run plan, which connects nothing.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "cli/args.hpp"
#include "cli/exec_gate.hpp"
#include "cli/expect_file.hpp"
#include "base/result.hpp"
#include "base/text.hpp"

namespace qv::cli {

// Where piped steps come from; tests pass the text. None: nothing was kept.
using PipedText = std::optional<std::string>;
// All of the kept copy of piped or file standard input; none when nothing
// was kept, the read fails or the text is not UTF-8.
PipedText read_kept_stdin();

// A break first with --break; the --file lines; when there are no command
// texts and no --file, the piped lines; then every --cmd value and every
// positional argument.
Result<std::vector<ScriptStep>> collect_script_steps(const Args& args, const PipedText& piped);

// --agent, or QUIVENLY_AGENT exactly "1".
bool agent_mode_enabled(const Args& args);
// --approval-mode fail, else standard input is not a terminal.
bool approval_cannot_prompt(const Args& args);

std::string format_exec_dry_run_plan(const std::string& host, std::span<const ScriptStep> steps,
                                     const std::optional<std::string>& verify, std::span<const ExpectRule> expect);

// What the preparation decided: the status to end with, or the steps the
// run is to send.
using ExecPrepared = std::variant<int, std::vector<ScriptStep>>;

// The exec preparation in order. An agent run with a person at the terminal
// asks `ask` about every command the policy holds before anything connects.
ExecPrepared exec_prepare(const Args& args, const PipedText& piped, const AskPerson& ask = ask_on_terminal);

}  // namespace qv::cli
