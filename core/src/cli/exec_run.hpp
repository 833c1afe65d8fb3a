// The run of `quivenly exec`: the connection profile from a saved session or
// the options, one live session in a runtime of this process, the steps
// through the exec engine, the report as text, JSON or template rows, the
// audit lines and an exit status a script can trust.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "cli/args.hpp"
#include "exec/textfsm.hpp"
#include "records/exec_records.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace qv::cli {

// The first line of `text` that is a JSON object whose "error" is a string.
std::optional<json::Value> first_json_error_line(std::string_view text);

// The report as exec prints it: keys in byte order; "checks" only when there
// are checks, "elevated" only when true, "error_code" and "remote_exit" only
// when set, "verify" always (null when none); per command "elevation",
// "error_code" and "remote_exit" only when set, "matched_error" always.
json::Value exec_report_value(const RunReport& report);

// The text form: per command "$ command", its output (or, with template
// rules, the rows the template makes of it), then its error and time-out
// lines on standard error; the verify line only without a template.
void print_exec_text(const RunReport& report, const std::vector<exec::TemplateRule>* rules);

// Everything after the preparation; the result is the process exit status.
asio::awaitable<int> run_exec_subcommand(Args args, std::vector<ScriptStep> steps);

}  // namespace qv::cli
