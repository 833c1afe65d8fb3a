// Text primitives for reading device output: Unicode white-space trimming,
// lower-casing and line splitting, shared by the prompt, pager and login
// tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::exec {

// Unicode White_Space removed at both ends (or one end).
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Full lower-casing of UTF-8 text (ASCII fast path).
std::string lower(std::string_view s);

// The pieces between runs of Unicode White_Space; no empty pieces.
std::vector<std::string_view> split_white_space(std::string_view s);

// Pieces between LF characters; a CR directly before an LF is dropped.
std::vector<std::string_view> split_lines(std::string_view s);
// Pieces between CR or LF characters.
std::vector<std::string_view> split_cr_lf(std::string_view s);

// The last (or first) piece that is not blank, trimmed; empty when none.
// Pieces end at LF, or at CR or LF with `cr_too`. These scan only as far as
// they must, so calling them on every chunk of a long output stays cheap.
std::string_view last_nonblank_piece(std::string_view s, bool cr_too);
std::string_view first_nonblank_piece(std::string_view s, bool cr_too);

bool starts_with(std::string_view s, std::string_view p);
bool ends_with(std::string_view s, std::string_view p);
bool contains(std::string_view s, std::string_view p);
bool contains(std::string_view s, char c);

}  // namespace qv::exec
