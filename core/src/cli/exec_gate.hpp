// The agent gate of exec: in agent mode every command line is put to the
// agent policy before anything connects. Nobody to ask: the first held or
// refused command's report goes to standard error and the run ends with 77.
// A person at the terminal: each held command is asked on the terminal, and
// a "no" ends the run the same way, so nothing held is ever sent unasked.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.hpp"
#include "records/config_records.hpp"
#include "base/text.hpp"

namespace qv::cli {

// Status of a run the agent policy held.
inline constexpr int kAgentHeldStatus = 77;

struct GateCommand {
    std::string command;
    bool denied = false;   // refused outright: no person can let it through
    std::string reason;    // the report's reason
};

// The command lines among the steps that the policy does not simply allow,
// in step order (breaks and pauses are not checked).
std::vector<GateCommand> commands_needing_a_person(std::span<const ScriptStep> steps, std::string_view vendor,
                                                   const AgentPolicy& policy, bool policy_damaged);

// The report line (with its line feed) for a held command, from --host and
// --port (22 by default).
std::string gate_report(const Args& args, const GateCommand& held);

// Asks one question and gives the person's answer: true for yes; none when
// nobody could be asked.
using AskPerson = std::function<std::optional<bool>(const std::string& question)>;

// The question put to the person for one held command.
std::string gate_question(const Args& args, const GateCommand& held);

// Asks on /dev/tty; "y" or "yes" (any case) is yes, anything else no.
std::optional<bool> ask_on_terminal(const std::string& question);

// 0 when the run may go on, else 77 after the report on standard error.
// Without `ask` the first command needing a person holds the run.
int check_agent_policy_for_cli(const Args& args, std::span<const ScriptStep> steps, const AskPerson& ask = {});

}  // namespace qv::cli
