// The line pacer: piped command-line input typed at a device one line at a
// time, each line only once the device shows its command prompt again, with
// the pager turned off at the first prompt. `LinePacer` is the plain state
// record; its driver (the command line's connect) decides when to send.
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

}  // namespace qv::runtime
