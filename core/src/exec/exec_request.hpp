// A command run as callers describe it (the local API's exec body, the
// command line's options) and the words at its other end: the steps the
// engine adds in front, outcome names, exit statuses, read-failure texts and
// scoring a check against output already captured.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/exec_records.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "base/text.hpp"

namespace qv::exec {

// A command run after the steps, with what its output must (not) match.
struct ExecCheck {
    std::string command;
    std::optional<std::string> expect_match;
    std::optional<std::string> expect_no_match;
};

struct ExecRequest {
    std::vector<ScriptStep> steps;
    std::chrono::milliseconds timeout{8000};
    std::optional<std::string> prompt;
    bool stop_on_error = true;
    std::vector<std::string> error_patterns;
    std::optional<std::string> verify;
    std::optional<std::string> expect_match;
    std::optional<std::string> expect_no_match;
    bool disable_paging = false;
    std::optional<std::string> vendor;
    std::uint32_t break_ms = 300;
    std::optional<std::uint64_t> line_delay_ms;
    std::optional<std::uint64_t> char_delay_ms;
    bool wait_for_echo = false;
    std::string sudo_password;
    std::uint64_t sudo_timeout_s = 10;
    bool elevate_off = false;
    std::optional<std::string> terminator;

    // Set by the caller, never read from a body.
    std::string enable_password;
    std::vector<ExecCheck> checks;
    std::uint64_t clock_step_ms = 0;  // non-zero: polls advance a stepped clock instead of sleeping
    bool serial = false;
    bool junos_cli = false;
    std::string user;  // the sign-in name, for the rejected-login text

    ExecRequest() = default;
    ExecRequest(const ExecRequest&) = default;
    ExecRequest(ExecRequest&&) = default;
    ExecRequest& operator=(const ExecRequest&) = default;
    ExecRequest& operator=(ExecRequest&&) = default;
    ~ExecRequest();  // wipes both passwords
};

// Looks a credential reference or vault name up; none when it is not stored.
using SecretLookup = std::function<std::optional<std::string>(std::string_view)>;

// The body as JSON; not JSON: "Send an exec object with commands.". JSON
// that is not an object gives every default. Wrong-typed keys are absent.
Result<ExecRequest> parse_exec_request(std::string_view body, const SecretLookup& lookup = {});

// The caller's steps with "end", the paging-off command and "enable" in
// front where the device and vendor call for them.
std::vector<ScriptStep> prelude_steps(std::string_view output, std::string_view vendor, bool prepare,
                                      std::string_view enable_password, std::span<const ScriptStep> steps);

// "complete", "partial", "timeout" or "failed".
std::string classify_run_outcome(bool success, std::string_view output, std::string_view error);

// 0, 1, 3, an elevation code 10 to 13, or the remote exit status.
int exec_exit_code(const RunReport& report);

// Why reading a reply failed, in words for a person.
std::string read_failure_message(std::string_view error, std::string_view screen);

// A check scored against the results already captured; nothing is sent.
Result<ExpectResult> score_expectations(std::string_view command, const std::optional<std::string>& expect_match,
                                        const std::optional<std::string>& expect_no_match,
                                        std::span<const ExecResult> results);

std::vector<std::string> gather_matched_errors(std::span<const json::Value> results);

// Trailing white space dropped, then the last 180 characters.
std::string_view tail_chars(std::string_view text);

// A text step's line, "!break" or "!sleep N".
std::string step_text(const ScriptStep& step);

}  // namespace qv::exec
