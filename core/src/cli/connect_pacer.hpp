// The line pacer of connect: piped input is held as lines and each line goes
// to the device only once the device's output since the previous line ends
// at a command prompt. It also puts the device's disable-paging commands in
// front, once, when a plain device prompt is first seen. Pure state, one
// owner; no I/O.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::cli {

struct ConnectPacer {
    bool enabled = false;
    std::string partial;             // typed text not yet ended by CR or LF
    std::deque<std::string> queue;   // complete lines, oldest first
    bool input_ended = false;
    bool waiting = false;            // a prompt wait runs
    bool sent_any = false;           // the first line has gone
    bool paging_checked = false;     // queue_paging_off ran its one check
    bool last_was_cr = false;        // a CR ended the last line; a following LF ends nothing
    std::string output;              // device output since the last sent line (bounded)
};

void pacer_push_input(ConnectPacer& p, std::string_view text);
void pacer_end_input(ConnectPacer& p);
// True when this output ended a running prompt wait.
bool pacer_push_output(ConnectPacer& p, std::string_view text);
std::optional<std::string> pacer_next_line(ConnectPacer& p);
bool pacer_is_idle(const ConnectPacer& p);
// The output since the last sent line ends at a command prompt.
bool pacer_at_prompt(const ConnectPacer& p);

// The disable-paging commands for the device whose prompt is `prompt_line`.
std::vector<std::string> disable_paging_lines(std::string_view prompt_line);
// Once, with pacing on and no wait: when the last output line is a command
// prompt without "@" or ":", the device's disable-paging commands go to the
// front of the queue. True when it queued them.
bool pacer_queue_paging_off(ConnectPacer& p);

}  // namespace qv::cli
