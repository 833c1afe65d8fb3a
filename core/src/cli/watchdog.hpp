// The output-silence watchdog: ends a one-shot run with status 124 when the
// device has said nothing for longer than the limit, so a wedged connection
// never leaves a script waiting forever.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace qv::cli {

// Status the watchdog ends the process with.
inline constexpr int kSilenceExitStatus = 124;

// " quivenly: no session output for {limit_ms / 1000}s, exiting"
std::string silence_message(std::uint64_t limit_ms);

// How long the device has been silent at `now_ms` (0 when the clock reads
// earlier than the last output).
std::uint64_t silence_ms(std::uint64_t last_ms, std::uint64_t now_ms);

// Sets the last-output time to now; a limit that is not zero starts a
// detached thread running exit_after_output_silence.
void start_output_silence_watchdog(std::chrono::seconds seconds, std::chrono::nanoseconds nanos);

// Polls every 250 ms; once the silence reaches the limit it prints the
// message and a line feed on standard error and ends the process at once.
[[noreturn]] void exit_after_output_silence(std::uint64_t limit_ms);

}  // namespace qv::cli
