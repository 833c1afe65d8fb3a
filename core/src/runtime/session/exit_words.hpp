// Whether the person or agent just asked the device to end the session: the
// lines typed into a session, followed far enough to see an exit word
// ("exit", "logout", "quit", "end" at the top level) or Ctrl+D on an empty
// line. A clean hang-up right after one is the end the user asked for, not a
// lost link, and must not log the user straight back in.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qv::runtime {

class ExitWordWatch {
public:
    using Clock = std::chrono::steady_clock;

    // Bytes typed into the session at `now`; `screen` is the cleaned text the
    // device showed before them (its last line is the prompt they answer).
    void typed(std::string_view bytes, std::string_view screen, Clock::time_point now);
    // An exit word was the last line typed, not long before `now`.
    bool exit_sent(Clock::time_point now) const;
    // A new connection starts with nothing typed.
    void reset();

private:
    void line_done(std::string_view screen, Clock::time_point now);

    std::string line_;
    bool line_unknown_ = false;  // edited with keys whose effect the device decides (Tab, arrows)
    std::optional<Clock::time_point> exit_at_;
};

// Whether `line` (as typed, without its line end) asks the device to end the
// session; `prompt` is the line it was typed at ("end" leaves only a
// configuration mode, so it counts only outside one).
bool is_exit_line(std::string_view line, std::string_view prompt);

}  // namespace qv::runtime
