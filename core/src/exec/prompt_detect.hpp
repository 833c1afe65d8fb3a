// Tests on device output: is it at a command prompt, a pager, a pause, in
// configuration mode, or did a command print an error? And which device
// family does a prompt line belong to? Pure functions, any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "base/result.hpp"

namespace qv::exec {

// What a simple terminal would show: lines joined with LF, no CR, no escape
// sequences; overwrites, backspaces and erase-line applied.
std::string render_screen_text(std::string_view raw);

// The same, and where the last line ended by an LF ends: `settled_raw`
// bytes of the raw text render as the first `settled_screen` bytes of the
// screen whatever comes after them, so a caller that keeps them renders
// only from there next time. Both are 0 when the raw text is not UTF-8.
std::string render_screen_text(std::string_view raw, std::size_t& settled_raw, std::size_t& settled_screen);

std::string last_nonblank_line(std::string_view text);
std::optional<std::string> trailing_prompt(std::string_view raw);
bool output_ends_at_prompt(std::string_view raw);
bool at_input_prompt(std::string_view raw);
bool looks_like_device_prompt_line(std::string_view line);
bool looks_like_user_at_host_prompt(std::string_view line);
bool is_brace_status_line(std::string_view line);
bool is_more_prompt(std::string_view line);
bool is_press_any_key_prompt(std::string_view line);
bool ends_at_more_prompt(std::string_view raw);
bool ends_at_pause_prompt(std::string_view output);
std::optional<std::string> last_prompt_like_line(std::string_view output);
bool in_config_mode(std::string_view output);
bool is_junos_shell_prompt(std::string_view line);
bool last_line_is_device_prompt(std::string_view line);
bool is_press_return_banner(std::string_view text);
bool is_channel_gone(std::string_view error);
std::vector<std::string> build_error_patterns(const std::vector<std::string>& caller_patterns, std::string_view vendor);
std::optional<std::string> find_error_line(std::string_view output, const std::vector<std::string>& patterns);
std::string apply_backspaces(std::string_view text);

// The broad prompt pattern used when nothing better is known.
extern const std::string_view kBroadPromptPattern;

struct DetectedPrompt {
    std::string vendor;
    std::string pattern;
};
std::optional<DetectedPrompt> detect_device_prompt(std::string_view line);

// A run's compiled prompt pattern and the vendor it belongs to (may be empty).
struct PromptMatcher {
    std::shared_ptr<const RE2> pattern;
    std::string vendor;
    // The same pattern required to end at the end of the text; searched from
    // the end, it costs the length of the prompt, not of the output.
    std::shared_ptr<const RE2> at_end;
};

Result<PromptMatcher> build_prompt_matcher(std::string_view output, const std::optional<std::string>& prompt_override,
                                           const std::optional<std::string>& vendor);
bool prompt_matches_at_end(const PromptMatcher& m, std::string_view text);
bool line_is_prompt(const PromptMatcher& m, std::string_view line);
bool line_ends_with_prompt(const PromptMatcher& m, std::string_view line);
bool echo_follows_prompt(std::string_view line, std::string_view command);
bool reply_reached_prompt(const PromptMatcher& m, std::string_view screen, std::string_view command);

struct SplitReply {
    std::string output;
    std::string prompt;
};
SplitReply split_reply_output(std::string_view screen, std::string_view command, const PromptMatcher& m);
bool only_echo_so_far(std::string_view screen, std::string_view command);

}  // namespace qv::exec
