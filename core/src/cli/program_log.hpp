// The program log "quivenly.log": one line per event, shared by every thread.
#pragma once

#include <filesystem>
#include <string_view>

namespace qv::cli {

// Longest message kept in one line, in bytes; the rest is cut.
inline constexpr std::size_t kMaxLogMessage = 4096;

// Appends "%Y-%m-%d %H:%M:%S | message" (local time) to quivenly.log in
// `dir`, under a process-wide lock. CR and LF become blanks; a new file
// starts with a UTF-8 byte-order mark. Does nothing when `dir` is empty;
// failures are ignored (the log must never stop the program).
void write_log_line(const std::filesystem::path& dir, std::string_view message);

}  // namespace qv::cli
