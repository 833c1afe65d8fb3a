// The program log "quivenly.log": one time-stamped line per message, written
// under one process-wide lock; and the helpers its lines are built with.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace qv::runtime {

// Longest message kept in one line, in bytes; a runaway message (a whole
// device screen in an error) is cut there.
inline constexpr std::size_t kMaxLogMessage = 4096;

// Appends "<local %Y-%m-%d %H:%M:%S> <message>\n" to quivenly.log in
// `folder`. Line breaks in the message become spaces and "·" becomes "|"; an
// empty result writes nothing; a message past kMaxLogMessage is cut. A new
// file starts with a UTF-8 byte-order mark. The folder is created when
// missing; every failure is ignored (the program log never stops the
// program). An empty folder writes nothing.
void write_log_line(const std::filesystem::path& folder, std::string_view message);

// The message with every secret of at least 3 bytes replaced by
// "<redacted>", longest secret first.
std::string mask_secrets(std::string_view message, std::span<const std::string_view> secrets);

// write_log_line of mask_secrets(message, secrets).
void write_masked_log_line(const std::filesystem::path& folder, std::string_view message,
                           std::span<const std::string_view> secrets);

// A file-name-safe stem of a host, session name or serial port: trimmed, a
// leading "\\.\" removed, the last non-empty part after "/" or "\" kept,
// every character but ASCII letters, digits, "-", "." and "_" turned into
// "_"; "session" when nothing else is left.
std::string log_file_stem(std::string_view text);

}  // namespace qv::runtime
