// Runs one of the system's network programs (ping, traceroute) and streams
// its output line by line: found on PATH, started from an argument vector
// (never a shell), standard input /dev/null, LC_ALL=C so its output is the
// English text the parsers read.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace qv::net {

struct ToolRun {
    std::string output;  // every line followed by a line feed
    int exit_code = -1;  // 128 + signal number for a killed program
};

// Error code of a program that is not on PATH.
inline constexpr std::string_view kToolNotFound = "not_found";

// `args` without the program name. Lines of standard output reach
// `on_line` as they come; lines of standard error after standard output
// has ended (both pipes are read together, so a program that fills its
// error pipe first cannot stall). A set `cancel` or the time limit passing
// kills the program; what was read so far is returned.
Result<ToolRun> run_streaming_command(const std::string& program, const std::vector<std::string>& args,
                                      const std::function<void(const std::string&)>& on_line,
                                      const std::atomic<bool>* cancel,
                                      std::optional<std::chrono::milliseconds> time_limit);

// The text without any trailing CR and LF characters.
std::string trim_line_ending(std::string_view text);
// The unsigned 32-bit numbers of a line in order (digits cut at every
// other character).
std::vector<std::uint32_t> extract_numbers(std::string_view line);

}  // namespace qv::net
