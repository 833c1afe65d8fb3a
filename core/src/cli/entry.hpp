// The program's entry and the synchronous dispatcher of the command line:
// argument normalisation, version and help, the command-word check, headless
// validation, the choice of face and the routing of each subcommand.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "cli/args.hpp"

namespace qv::cli {

// "quivenly 1.4.3", without the line feed.
std::string version_text();
// The window title: "Quivenly™ 1.4.3".
std::string product_version();

bool is_known_command(std::string_view word);
bool wants_version(const Args& args);
bool wants_help(const Args& args);
bool is_headless_invocation(const Args& args);
bool is_window_launch_flag(std::string_view word);
bool has_non_window_argument(const Args& args);
bool has_allow_write_flag(const Args& args);

// The leading "--verbose" / "-v" words moved behind a verbose command, or
// dropped before any other.
Args move_leading_verbose(Args args);

// The headless checks: the status (2) and its message when the invocation is
// refused, none when it may start.
std::optional<int> validate_headless(const Args& args);

// The command line: returns the process exit status.
int dispatch_cli_command(Args args);

// The window face, given by the executable: runs the window with the
// arguments (only window-launch flags) and returns the exit status.
using WindowFace = std::function<int(const Args&)>;

// Marks a benchmark launch: the first "--bench-launch" sets
// QUIVEN_BENCH_LAUNCH=1 and QUIVEN_BENCH_LAUNCH_START to the wall clock in
// milliseconds since the Unix epoch.
void mark_bench_launch(const Args& args);

// The program's entry: start-up steps, version and help, then the window
// face (no argument, or only window-launch flags) or the dispatcher. Without
// a window face (a caller that passes none) a window launch is refused. Returns the
// exit status after flushing standard output.
int program_main(const Args& args, const WindowFace& window = {});

}  // namespace qv::cli
