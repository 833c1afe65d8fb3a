// Line reads from standard input with the terminal's echo switched off.
#include "platform/terminal_input.hpp"

#include <cerrno>

#include <termios.h>
#include <unistd.h>

namespace qv::platform {

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

namespace {

// Turns echo off for its lifetime and restores the saved settings after.
class EchoOff {
public:
    explicit EchoOff(int fd) : fd_(fd) {
        if (::tcgetattr(fd_, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (!active_) return;
        ::tcsetattr(fd_, TCSAFLUSH, &saved_);
        // The Enter that ended the line was not echoed.
        (void)!::write(fd_, "\n", 1);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

}  // namespace

std::optional<std::string> read_secret_line(int fd) {
    std::optional<EchoOff> echo;
    if (is_terminal(fd)) echo.emplace(fd);
    std::string line;
    bool any = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        any = true;
        line.push_back(c);
        if (c == '\n') break;
    }
    if (!any) return std::nullopt;
    return line;
}

}  // namespace qv::platform
