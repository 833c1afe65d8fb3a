// Small text rules the serial console helpers apply to device output before
// a session exists: "real output", the screen cut, and lines split at CR or
// LF. Pure functions, any thread. Prompt and login rules come from exec/.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::runtime {

// The device sent something real: letters or digits, and no prompt character
// or credential question.
bool looks_like_plain_output(std::string_view text);
// Cuts `text` to its last `n` bytes, moving the start forward to a character
// boundary when the cut falls inside one.
void keep_last_bytes(std::string& text, std::size_t n);
// Lines cut at every CR and every LF, trimmed, empty ones dropped.
std::vector<std::string_view> cr_lf_lines(std::string_view text);

}  // namespace qv::runtime
