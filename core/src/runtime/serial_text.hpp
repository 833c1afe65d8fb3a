// Text tests the serial console helpers apply to device output: credential
// prompts, "real output" and the screen cut. Pure functions, any thread.
//
// The device-awareness rules (prompt families, pagers, screen rendering) are
// their own module; these are the small tests a serial console needs before
// a session exists, kept to the same rules so the two can merge.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/terminal_text.hpp"  // keep_last_bytes

namespace qv::runtime {

// A username/login/password question, at most 40 bytes once trimmed.
bool looks_like_credential_prompt(std::string_view line);
// Which question the last non-empty piece (split at CR or LF) asks:
// "Password:", "Username:" or "login:"; nothing when it asks none.
std::optional<std::string> trailing_login_prompt(std::string_view output);
// The device sent something real: letters or digits, and no prompt character
// or credential question.
bool looks_like_plain_output(std::string_view text);
// At a command prompt or at a credential question (the last non-blank line).
bool at_input_prompt(std::string_view output);
// Bytes as UTF-8 text with invalid sequences replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Lines cut at every CR and LF, trimmed, empty ones dropped.
std::vector<std::string_view> text_lines(std::string_view text);
std::string_view trim_view(std::string_view s);

}  // namespace qv::runtime
