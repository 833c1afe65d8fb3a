// Remote sudo as a command run meets it: does a line run sudo, is the
// device asking for the sudo password (typed once), was it refused, and the
// elevation record and error code each outcome gives. Also the elevation
// mode of a run and removing a typed secret from captured text.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/exec_records.hpp"
#include "base/result.hpp"

namespace qv::exec {

// Error codes a run gives for elevation failures.
inline constexpr std::int32_t kSudoPasswordRequired = 10;
inline constexpr std::int32_t kSudoBadPassword = 11;
inline constexpr std::int32_t kSudoTimeout = 12;
inline constexpr std::int32_t kSudoDenied = 13;

// An ElevationResult with method "sudo" and `used` true.
ElevationResult sudo_elevation_result(std::string result, bool prompted, bool nopasswd);

// What the run knows while it watches one sudo line. The password copy is
// wiped as soon as it was typed, and when the watch goes.
struct SudoPromptWatch {
    std::string password;
    std::chrono::nanoseconds timeout{0};  // zero: no time limit
    bool typed = false;
    bool prompted = false;
    bool nopasswd = false;

    SudoPromptWatch() = default;
    SudoPromptWatch(std::string pw, std::chrono::nanoseconds t, bool nopw)
        : password(std::move(pw)), timeout(t), nopasswd(nopw) {}
    SudoPromptWatch(const SudoPromptWatch&) = delete;
    SudoPromptWatch& operator=(const SudoPromptWatch&) = delete;
    ~SudoPromptWatch();
};

struct SudoKeepWaiting {};
// The bytes to type (password and CR); the caller wipes them once sent.
struct SudoType {
    std::string bytes;
    ~SudoType();
};
struct SudoOutcome {
    ElevationResult elevation;
    std::int32_t code = 0;
};
using SudoStep = std::variant<SudoKeepWaiting, SudoType, SudoOutcome>;

// One line (no CR or LF) is a sudo password question.
bool is_sudo_prompt_line(std::string_view line);

SudoStep detect_sudo_prompt(SudoPromptWatch& watch, std::string_view screen, std::chrono::nanoseconds since_start);

enum class SudoProbe { Refused, NeedsPassword, Works };
SudoProbe sudo_was_refused(std::string_view output);
bool sudo_needs_password(std::string_view output);

// Shell-like words: blanks (Unicode white space) split outside quotes, ' and
// " quote (dropped), no escapes; an unclosed quote runs to the end.
std::vector<std::string> split_command_words(std::string_view line);
// The program word, after env, assignments and sudo-style options, is
// "sudo" (its base name, exact case).
bool command_uses_sudo(std::string_view line);
// command_uses_sudo and a word "-n" or "--non-interactive".
bool sudo_is_non_interactive(std::string_view line);

// Every occurrence of `secret` removed; unchanged for an empty secret or
// one that is not UTF-8.
std::string scrub_secret(std::string_view text, std::string_view secret);
// Every occurrence of `secret` replaced by "<redacted>", the same way, so
// a device that printed the secret keeps the rest of its line.
std::string mask_secret(std::string_view text, std::string_view secret);

enum class ElevateMode { Auto, Off };
// Empty or "auto" (trimmed, any case) is automatic, "off" is none, anything
// else "--elevate {value} must be auto or off.".
Result<ElevateMode> parse_elevate_mode(std::string_view text);

// Overwrites the bytes before the text is dropped.
void wipe_text(std::string& s);

}  // namespace qv::exec
