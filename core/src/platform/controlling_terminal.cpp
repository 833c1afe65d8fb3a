// /dev/tty on POSIX systems.
#include "platform/controlling_terminal.hpp"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace qv::platform {

std::optional<ControllingTerminal> ControllingTerminal::open() {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    if (!::isatty(fd)) {
        ::close(fd);
        return std::nullopt;
    }
    return ControllingTerminal(fd);
}

ControllingTerminal::~ControllingTerminal() {
    if (fd_ >= 0) ::close(fd_);
}

bool ControllingTerminal::write(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd_, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void ControllingTerminal::discard_typed_ahead() { (void)::tcflush(fd_, TCIFLUSH); }

ControllingTerminal::Read ControllingTerminal::read_line(std::string& line,
                                                         std::chrono::steady_clock::time_point deadline) {
    line.clear();
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Read::TimedOut;
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30)));
        if (r < 0) {
            if (errno == EINTR) continue;
            return Read::Failed;
        }
        if (r == 0) continue;  // re-check the deadline
        char buf[256];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return Read::Failed;
        }
        if (n == 0) return line.empty() ? Read::End : Read::Line;
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == '\n' || buf[i] == '\r') return Read::Line;
            line.push_back(buf[i]);
        }
    }
}

}  // namespace qv::platform
