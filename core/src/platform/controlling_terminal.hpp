// ControllingTerminal: the terminal of the person who started the program
// (/dev/tty), opened only when it is one. Standard input may be a pipe fed
// by the very automation a question is about, so questions that need a
// person's own answer are asked here and never on standard input.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qv::platform {

class ControllingTerminal {
public:
    // None when the process has no controlling terminal.
    static std::optional<ControllingTerminal> open();

    ControllingTerminal(ControllingTerminal&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    ControllingTerminal& operator=(ControllingTerminal&&) = delete;
    ControllingTerminal(const ControllingTerminal&) = delete;
    ~ControllingTerminal();

    bool write(std::string_view text);
    // Drops whatever was typed before the question was shown, so a stray
    // key press cannot answer it.
    void discard_typed_ahead();

    enum class Read { Line, End, TimedOut, Failed };
    // One line without its line end, waiting until `deadline` at most.
    Read read_line(std::string& line, std::chrono::steady_clock::time_point deadline);

private:
    friend class EchoOff;
    explicit ControllingTerminal(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Turns the terminal's echo off for a hidden answer and back on when it goes
// out of scope, and also when the process is ended by Ctrl+C (SIGINT),
// SIGTERM, SIGHUP or SIGQUIT meanwhile: the handler puts the settings back,
// then hands the signal to whatever handled it before. One at a time.
class EchoOff {
public:
    explicit EchoOff(ControllingTerminal& tty);
    ~EchoOff();
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    // False when the echo could not be turned off (the answer would show).
    bool active() const { return active_; }

private:
    bool active_ = false;
};

}  // namespace qv::platform
