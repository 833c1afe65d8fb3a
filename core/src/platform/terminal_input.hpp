// Reading one line from standard input, with echo off when a person types it
// at a terminal, and the test for whether a descriptor is a terminal.
#pragma once

#include <signal.h>

#include <cstdint>
#include <optional>
#include <string>

namespace qv::platform {

// The descriptor is a terminal (a console or a pseudo-terminal).
bool is_terminal(int fd);

struct TerminalSize {
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
};

// The size of the terminal this process writes to or reads from (standard
// output, input, then error); none without one or when it reports no size.
std::optional<TerminalSize> own_terminal_size();

// From the first call on, counts the terminal's size changes (SIGWINCH);
// a caller compares the count with the one it saw last.
std::uint64_t terminal_resizes();

// Echo off on a terminal for the life of the object (ECHO, ECHOE, ECHOK and
// ECHONL cleared), the saved settings put back on destruction and, should
// SIGINT, SIGTERM, SIGHUP, SIGQUIT or SIGTSTP arrive meanwhile, before the
// signal takes its default course. One at a time per process.
class TerminalEchoOff {
public:
    explicit TerminalEchoOff(int fd);
    ~TerminalEchoOff();
    TerminalEchoOff(const TerminalEchoOff&) = delete;
    TerminalEchoOff& operator=(const TerminalEchoOff&) = delete;
    // `fd` is a terminal whose settings could be read.
    bool on() const { return on_; }

private:
    bool on_ = false;
    struct sigaction old_[5]{};
};

// Reads byte by byte up to and including the first LF, or to the end of
// input, so nothing after the line is taken from a shared pipe. When `fd` is
// a terminal its echo is off while the line is typed (and a line feed is
// written to the terminal afterwards, since the person's Enter was not
// echoed). None when nothing could be read at all (end of input or a read
// error before the first byte). The line keeps its line end.
std::optional<std::string> read_secret_line(int fd);

}  // namespace qv::platform
