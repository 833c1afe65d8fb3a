// Sign-in questions inside the terminal stream, login rejections and their
// texts. Two rule families: the autologin's (username/password prompts,
// shell prompt) and the prompt-level one used by command runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv {
struct ExecResult;
}

namespace qv::exec {

// Autologin family.
bool is_username_prompt(std::string_view line);
bool is_password_prompt(std::string_view line);
bool looks_like_shell_prompt(std::string_view line);
std::optional<std::string> final_output_line(std::string_view output);
std::optional<std::string> first_output_line(std::string_view output);
bool at_login_prompt(std::string_view output);
bool has_username_prompt_line(std::string_view output);
std::string login_rejected_message(std::string_view user);
// Whether a notice is one of those texts.
bool is_login_rejected_message(std::string_view text);

// Prompt-level family.
bool looks_like_credential_prompt(std::string_view line);
// "Password:", "Username:" or "login:" — the canonical question, not the
// device's own words.
std::optional<std::string> trailing_login_prompt(std::string_view output);
bool is_login_failure(std::string_view text);
bool new_login_failure(std::string_view output, std::string_view earlier);
bool login_failed_off_prompt(std::string_view output, std::string_view earlier);
bool last_line_asks_login(std::string_view output);
bool mentions_credential_prompt(std::string_view text);
std::string login_rejected_reason(std::string_view user);
// The command left the device at a username or password question (an
// enable step's own password question does not count).
bool result_at_credential_prompt(const ExecResult& result);

}  // namespace qv::exec
