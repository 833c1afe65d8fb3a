// Output of the command line: the text and JSON switches, the one error
// printer with its "Fix:" hints, and the writers that end a command quietly
// when its reader has gone away.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/args.hpp"

namespace qv::cli {

// JSON output: "--json", "--output json" / "--output=json", or
// QUIVENLY_JSON exactly "1".
bool json_output_enabled(const Args& args);
// "--quiet", or QUIVENLY_QUIET exactly "1".
bool quiet_enabled(const Args& args);
// "--verbose" or "-v".
bool verbose_enabled(const Args& args);

// The trimmed message with "\nFix: <hint>" from the first matching row of
// the hint table; messages that already carry a "Fix:" line come back
// trimmed and otherwise unchanged.
std::string with_fix_hint(std::string_view message);

// {"error":"<message with hint>","ok":false}, compact, no line feed.
std::string json_error_line(std::string_view message);

// JSON mode: the error object and a line feed on standard output; text
// mode: the message with its hint on standard error. Flushes both; the
// caller picks the exit status.
void print_cli_error(bool json, std::string_view message);

// Writers for standard output and standard error. A reader that closed the
// pipe (EPIPE) ends the process at once with status 0 and nothing more
// printed; any other write failure is reported on standard error and ends
// the process with status 1, so a full disk never passes for success.
void write_out(std::string_view text);
void write_err(std::string_view text);
void flush_out();
void flush_all();

// Text and a line feed on standard output, flushed at once: the line sink of
// streaming commands.
void print_line_flush(std::string_view text);

// Whole milliseconds since 1970-01-01 00:00:00 UTC (0 before it).
std::uint64_t now_unix_ms();

}  // namespace qv::cli
