// The line pacer: piped command-line input typed at a device one line at a
// time, each line only once the device shows its command prompt again, with
// the pager turned off at the first prompt. `LinePacer` is the plain state
// record; `PacedTyping` drives it from "output arrived" and "time now" calls
// and says what to send and when to call again (absolute deadlines).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace qv::runtime {

struct LinePacer {
    // The device output the pacer looks at. Only the tail is kept (see
    // kPacerOutputWindow): every decision reads the last lines alone, and a
    // piped session may run for hours.
    std::string output;
    std::uint64_t output_start = 0;  // bytes pushed before output[0]
    std::uint64_t mark = 0;          // output position when the last line was taken
    bool waiting = false;            // a line was taken and its prompt has not come back
    bool first_prompt_gate = true;   // hold the first line until the output ends at a prompt
    std::deque<std::string> send_queue;
    std::string partial_input;       // input after the last CR or LF
    bool after_cr = false;           // the input so far ends in CR
    bool input_open = true;
    bool enabled = true;
    // The profile's vendor: a profile name decides the pager-off commands;
    // "auto" lets the first prompt and its banner tell.
    std::string vendor = "auto";
    // Both set once the first command prompt decided the pager-off
    // commands (sent or not): nothing is decided twice.
    bool paging_handled = false;
    bool structured_paging_handled = false;

    std::uint64_t output_total() const { return output_start + output.size(); }
};

// How much device output the pacer keeps (cut forward to a line start).
inline constexpr std::size_t kPacerOutputWindow = 4096;

LinePacer new_line_pacer(bool enabled, bool first_prompt_gate, std::string vendor = "auto");

void line_pacer_push_input(LinePacer& p, std::string_view bytes);
void line_pacer_end_input(LinePacer& p);
// True only on the chunk that completes the prompt after the mark.
bool line_pacer_push_output(LinePacer& p, std::string_view bytes);
// At the first command prompt (and no wait running) puts the vendor's
// pager-off commands at the front of the queue; true when it queued some.
bool line_pacer_queue_paging_off(LinePacer& p);
// The same decision (callers may call either or both; it acts once).
bool disable_paging_lines(LinePacer& p);
bool line_pacer_is_idle(const LinePacer& p);
std::optional<std::string> line_pacer_next_line(LinePacer& p);

// Timing of paced typing: a pause after the prompt returns before the next
// line, and between the characters of one line (each character written by
// itself).
struct PacerTiming {
    std::chrono::milliseconds line_delay{0};
    std::chrono::milliseconds char_delay{0};
};

// What the caller does after one call: write `send` (may be empty), then
// call tick() again at `next` (or on the next output or input, when none).
struct PacerStep {
    std::string send;
    std::optional<std::chrono::steady_clock::time_point> next;
    bool ready = false;  // this output ended a prompt wait
};

class PacedTyping {
public:
    using Clock = std::chrono::steady_clock;
    PacedTyping(LinePacer pacer, PacerTiming timing, std::string line_ending);

    void push_input(std::string_view bytes) { line_pacer_push_input(pacer_, bytes); }
    void end_input() { line_pacer_end_input(pacer_); }
    // Device output arrived at `now`.
    PacerStep on_output(std::string_view bytes, Clock::time_point now);
    // Time passed, or input arrived: sends what is due at `now`.
    PacerStep tick(Clock::time_point now);
    // The piped input is complete: every line was typed and answered.
    bool idle() const { return typing_.empty() && line_pacer_is_idle(pacer_); }
    const LinePacer& pacer() const { return pacer_; }
    // The last line taken from the queue ("" before the first).
    const std::string& last_line() const { return last_line_; }

private:
    LinePacer pacer_;
    PacerTiming timing_;
    std::string line_ending_;
    Clock::time_point next_send_{};  // no line before this instant
    std::string typing_;             // the rest of a line typed character by character
    std::size_t typing_ends_ = 0;    // length of the line ending at its end
    Clock::time_point next_char_{};
    std::string last_line_;
};

}  // namespace qv::runtime
