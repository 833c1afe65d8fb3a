// Terminal traffic to plain text (escape sequences, CRs and NUL padding
// removed, streaming over chunks cut anywhere), the accepted terminal types,
// and the rule for a session target that names a serial device.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qv::runtime {

// One per output stream.
struct TerminalCleaner {
    std::string held;     // an escape sequence cut off at the end of the last chunk
    bool held_cr = false; // the last chunk ended in CR
};

std::string terminal_cleaner_push(TerminalCleaner& cleaner, std::string_view chunk);
// A held CR becomes one LF; an unfinished escape sequence is dropped.
std::string terminal_cleaner_finish(TerminalCleaner& cleaner);
std::string terminal_clean_bytes(std::string_view bytes);
// terminal_clean_bytes decoded as UTF-8, invalid sequences replaced by U+FFFD.
std::string terminal_output_text(std::string_view bytes);
// True when the last line of this cleaned screen text is a password prompt:
// a line typed now is an answer to it, a secret.
bool screen_at_password_prompt(std::string_view screen);
// The stand-in for secret input wherever the typed text would be shown.
std::string secret_input_label(std::size_t bytes);

// None for a blank text, else the canonical name or the unknown-type error.
Result<std::optional<std::string>> parse_terminal_type(std::string_view text);
// The profile's type when not blank, else the settings' type; none of both
// gives "xterm-256color".
Result<std::string> default_terminal_type(std::string_view profile_type, std::string_view settings_type);

bool serial_device_path_rule(std::string_view target);

}  // namespace qv::runtime
