// Output-silence watchdog thread.
#include "cli/watchdog.hpp"

#include <cstdio>
#include <thread>

#include <fmt/format.h>
#include <unistd.h>

#include "cli/output.hpp"
#include "exec/output_clock.hpp"

namespace qv::cli {

namespace {

constexpr auto kPollStep = std::chrono::milliseconds(250);

}  // namespace

std::string silence_message(std::uint64_t limit_ms) {
    return fmt::format(" quivenly: no session output for {}s, exiting", limit_ms / 1000);
}

std::uint64_t silence_ms(std::uint64_t last_ms, std::uint64_t now_ms) {
    return now_ms > last_ms ? now_ms - last_ms : 0;
}

void start_output_silence_watchdog(std::chrono::seconds seconds, std::chrono::nanoseconds nanos) {
    exec::last_output_ms().store(now_unix_ms(), std::memory_order_relaxed);
    const std::uint64_t limit = static_cast<std::uint64_t>(seconds.count()) * 1000 +
                                static_cast<std::uint64_t>(nanos.count()) / 1000000;
    if (limit == 0) return;
    // Detached: it lives as long as the process, which it may end.
    std::thread([limit] { exit_after_output_silence(limit); }).detach();
}

void exit_after_output_silence(std::uint64_t limit_ms) {
    for (;;) {
        std::this_thread::sleep_for(kPollStep);
        const auto last = exec::last_output_ms().load(std::memory_order_relaxed);
        if (silence_ms(last, now_unix_ms()) >= limit_ms) break;
    }
    const std::string line = silence_message(limit_ms) + "\n";
    std::fflush(stdout);
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    // No clean-up on purpose: the connection this guards is wedged.
    _exit(kSilenceExitStatus);
}

}  // namespace qv::cli
