// The plan of a safe paste and its report: lines and their states, the
// per-line checks on device output, the control actions, the options a
// request gives, and the texts the command line prints. No I/O.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "records/connect_request.hpp"
#include "records/exec_records.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace qv::runtime {

enum class PasteStatus { Running, Paused, Completed, Aborted, DryRun };
enum class PasteAction { Resume, SkipLine, Abort };

// What a caller asks of a paste; every member may be absent.
struct PasteOptions {
    std::optional<std::uint64_t> line_delay_ms;
    std::optional<std::uint64_t> char_delay_ms;
    std::vector<std::string> error_patterns;
    std::optional<std::string> prompt;
    std::optional<std::string> vendor;
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<bool> verify_echo;
    std::optional<bool> wait_for_prompt;
    std::optional<std::chrono::milliseconds> poll_step;
    std::optional<std::chrono::milliseconds> login_wait;
};

struct PausePoint {
    std::string reason;  // "cli-error", "credential", "echo-mismatch", "prompt-timeout"
    std::string pattern;
    std::string output;
};

struct SafePastePlan {
    std::vector<SafePasteLine> lines;
    std::string protocol_label;  // "SSH", "Telnet", "Serial"
    std::string line_ending;     // CR LF on Telnet, CR otherwise
    std::uint64_t line_delay_ms = 0;
    std::uint64_t char_delay_ms = 0;
    std::chrono::milliseconds timeout{8000};
    bool verify_echo = true;
    bool wait_for_prompt = true;
    std::shared_ptr<const RE2> prompt;
    std::vector<std::string> error_patterns;
    std::size_t current = 0;
    std::uint64_t sent = 0;
    PasteStatus status = PasteStatus::Running;
    std::optional<std::string> message;
    std::optional<PausePoint> pause;
};

Result<SafePastePlan> plan_safe_paste(std::string_view text, Protocol protocol, const PasteOptions& options);
Result<SafePasteReport> paste_plan_summary(std::string_view text, Protocol protocol, const PasteOptions& options);
SafePasteReport safe_paste_report(const SafePastePlan& plan);
Status apply_paste_action(SafePastePlan& plan, PasteAction action);
Result<PasteAction> parse_paste_action(std::string_view text);
Result<PasteOptions> safe_paste_options_from_json(const std::optional<json::Value>& body);
std::string_view paste_status_text(PasteStatus status);

// Checks on the output gathered since a line was sent (raw device bytes).
bool echo_seen(std::string_view output, std::string_view line);
bool prompt_seen(std::string_view output, const RE2* pattern);
struct ErrorHit {
    std::string pattern;
    std::string line;
};
std::optional<ErrorHit> device_error_hit(std::string_view output, const std::vector<std::string>& patterns);
bool at_credential_prompt(std::string_view output);
std::string output_excerpt(std::string_view output);

std::string format_safe_paste_report(const SafePasteReport& report, bool list_lines);
std::string safe_paste_pause_prompt(const SafePasteReport& report);

}  // namespace qv::runtime
