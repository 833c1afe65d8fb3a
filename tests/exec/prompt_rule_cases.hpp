// Adversarial device output and every prompt, pager and login rule, shared
// by the linear-time test and the prompt_rules benchmark: the rules run on
// live output, so no input may make one of them slower than linear.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "exec/command_prompt.hpp"
#include "exec/login_prompts.hpp"
#include "exec/prompt_detect.hpp"
#include "exec/vendor_profiles.hpp"

namespace qv::testing {

struct AdversarialInput {
    const char* name;
    std::function<std::string(std::size_t)> make;  // about n bytes
};

inline std::string repeat_to(std::string_view unit, std::size_t n, std::string_view tail = {}) {
    std::string s;
    s.reserve(n + tail.size());
    while (s.size() + unit.size() <= n) s.append(unit);
    s.append(tail);
    return s;
}

inline std::vector<AdversarialInput> adversarial_inputs() {
    return {
        {"prompt lines", [](std::size_t n) { return repeat_to("R1#\n", n); }},
        {"brace lines", [](std::size_t n) { return repeat_to("{master}\n", n); }},
        {"pause lines", [](std::size_t n) { return repeat_to("Press any key to continue\n", n); }},
        {"one long line", [](std::size_t n) { return std::string(n, 'a') + "#"; }},
        {"redraws", [](std::size_t n) { return repeat_to("x\r         ", n); }},
        {"backspaces", [](std::size_t n) { return std::string(n / 2, 'y') + repeat_to("z\x08\x08", n / 2); }},
        {"open control sequence", [](std::size_t n) { return "\x1b[" + repeat_to("1;", n); }},
        {"open title sequence", [](std::size_t n) { return "\x1b]0;" + repeat_to("a\x1b", n); }},
        {"pager shapes", [](std::size_t n) { return repeat_to("--(more 9%)-", n); }},
        {"dashes", [](std::size_t n) { return std::string(n, '-'); }},
        {"user at host", [](std::size_t n) { return repeat_to("u@h:RE:", n, "%"); }},
        {"brackets", [](std::size_t n) { return repeat_to("[", n, "]>"); }},
        {"parentheses", [](std::size_t n) { return repeat_to("(", n, "#"); }},
        {"failures and questions", [](std::size_t n) { return repeat_to("Login incorrect\rPassword:\r", n); }},
        {"carriage returns", [](std::size_t n) { return std::string(n, '\r') + "R1#"; }},
        {"blank lines", [](std::size_t n) { return "R1#" + std::string(n, '\n'); }},
        {"bad bytes", [](std::size_t n) {
             std::string s;
             s.reserve(n);
             std::uint32_t x = 12345;
             while (s.size() < n) {
                 x = x * 1103515245u + 12345u;
                 s.push_back(static_cast<char>(x >> 16));
             }
             return s;
         }},
    };
}

struct PromptRule {
    const char* name;
    std::function<std::size_t(const std::string&)> run;  // returns something so the call is not dropped
};

inline std::vector<PromptRule> prompt_rules() {
    using namespace qv::exec;
    static const auto broad = build_prompt_matcher("", std::nullopt, std::nullopt).value();
    static const auto cisco = build_prompt_matcher("R1#", std::nullopt, std::nullopt).value();
    static const auto patterns = build_error_patterns({"boom"}, "nokia");
    auto b = [](bool v) { return static_cast<std::size_t>(v); };
    return {
        {"render_screen_text", [](const std::string& s) { return render_screen_text(s).size(); }},
        {"trailing_prompt", [](const std::string& s) { return trailing_prompt(s).has_value() ? 1u : 0u; }},
        {"at_input_prompt", [b](const std::string& s) { return b(at_input_prompt(s)); }},
        {"looks_like_device_prompt_line", [b](const std::string& s) { return b(looks_like_device_prompt_line(s)); }},
        {"detect_device_prompt", [](const std::string& s) { return detect_device_prompt(s) ? 1u : 0u; }},
        {"is_more_prompt", [b](const std::string& s) { return b(is_more_prompt(s)); }},
        {"is_press_any_key_prompt", [b](const std::string& s) { return b(is_press_any_key_prompt(s)); }},
        {"ends_at_more_prompt", [b](const std::string& s) { return b(ends_at_more_prompt(s)); }},
        {"ends_at_pause_prompt", [b](const std::string& s) { return b(ends_at_pause_prompt(s)); }},
        {"in_config_mode", [b](const std::string& s) { return b(in_config_mode(s)); }},
        {"is_junos_shell_prompt", [b](const std::string& s) { return b(is_junos_shell_prompt(s)); }},
        {"last_line_is_device_prompt", [b](const std::string& s) { return b(last_line_is_device_prompt(s)); }},
        {"find_error_line", [](const std::string& s) { return find_error_line(s, patterns) ? 1u : 0u; }},
        {"apply_backspaces", [](const std::string& s) { return apply_backspaces(s).size(); }},
        {"build_prompt_matcher", [](const std::string& s) {
             return build_prompt_matcher(s, std::nullopt, std::nullopt).ok() ? 1u : 0u;
         }},
        {"prompt_matches_at_end", [b](const std::string& s) { return b(prompt_matches_at_end(broad, s)); }},
        {"line_is_prompt", [b](const std::string& s) { return b(line_is_prompt(cisco, s)); }},
        {"line_ends_with_prompt", [b](const std::string& s) { return b(line_ends_with_prompt(broad, s)); }},
        {"reply_reached_prompt", [b](const std::string& s) { return b(reply_reached_prompt(broad, s, "show run")); }},
        {"split_reply_output", [](const std::string& s) { return split_reply_output(s, "show run", cisco).output.size(); }},
        {"only_echo_so_far", [b](const std::string& s) { return b(only_echo_so_far(s, "show run")); }},
        {"vendor_from_banner", [](const std::string& s) { return vendor_from_banner(s) ? 1u : 0u; }},
        {"has_username_prompt_line", [b](const std::string& s) { return b(has_username_prompt_line(s)); }},
        {"at_login_prompt", [b](const std::string& s) { return b(at_login_prompt(s)); }},
        {"trailing_login_prompt", [](const std::string& s) { return trailing_login_prompt(s) ? 1u : 0u; }},
        {"new_login_failure", [b](const std::string& s) {
             return b(new_login_failure(s, std::string_view(s).substr(0, s.size() / 2)));
         }},
        {"login_failed_off_prompt", [b](const std::string& s) { return b(login_failed_off_prompt(s, "")); }},
        {"is_command_prompt_line", [b](const std::string& s) { return b(qv::exec::is_command_prompt_line(s)); }},
    };
}

}  // namespace qv::testing
