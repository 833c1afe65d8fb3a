// Process-wide start-up steps of the command line: the thread stack floor,
// the one-time initialisation with the crash handler, the kept copy of piped
// standard input and the interrupt cell.
#pragma once

#include <cstddef>
#include <string_view>

namespace qv::cli {

// Stack of every thread the program starts, in bytes (16 MiB).
inline constexpr std::size_t kMinThreadStack = 16777216;

// Unless QUIVENLY_MIN_STACK already names a size in bytes, sets it to
// 16777216; then makes that size the default stack of threads created from
// here on (std::thread included), and child processes inherit the variable.
void apply_min_stack_env();

// The once-only process initialisation: SIGPIPE is ignored (a write into a
// closed pipe becomes an EPIPE error that ends the command quietly), and the
// crash handler `panic_hook` is put in front of the terminate handler and on
// the fatal signals. Later calls do nothing; safe from several threads.
// Only what printing the version or the usage needs: a closed output pipe
// ends the write quietly. No folders are looked up for these.
void ignore_broken_pipe();
void run_process_once_init();
inline void ensure_process_init() { run_process_once_init(); }

// Reports an internal failure. A report that mentions "broken pipe" or
// "os error 32" (any case) ends the process at once with status 0 and no
// output; any other is written as "panic: " + report to the program log and
// to standard error, and the function returns so the caller's previous
// handler can run.
void panic_hook(std::string_view report);

// Keeps a non-inheritable duplicate of standard input when it is a pipe or a
// regular file, replacing an earlier one; a terminal or a closed descriptor
// leaves the slot empty.
void capture_stdin_handle();
// The kept descriptor, or -1.
int kept_stdin_fd();

// 0 while running; 130 once SIGINT or SIGTERM arrived after
// `install_interrupt_handler`.
int interrupt_status();
void record_interrupt(int status);
// SIGINT and SIGTERM record 130 and let the process run on, so the command
// that installed it can close what it holds and stop itself.
// StopSessions also ends every live session's run loop at once; RecordOnly
// leaves that to the command (headless mode closes, counts and waits itself).
enum class OnInterrupt { StopSessions, RecordOnly };
void install_interrupt_handler(OnInterrupt what = OnInterrupt::StopSessions);

// Flushes standard output and standard error and ends the process with the
// recorded interrupt status when one was recorded, else with `code`.
[[noreturn]] void exit_with_code(int code);

}  // namespace qv::cli
