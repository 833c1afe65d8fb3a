// /dev/tty on POSIX systems.
#include "platform/controlling_terminal.hpp"

#include <cerrno>
#include <iterator>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace qv::platform {

namespace {

// What a signal handler needs to put the terminal back; written only while
// no EchoOff is alive, read by the handler while one is.
constexpr int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
int g_echo_fd = -1;
struct termios g_saved_termios {};
struct sigaction g_previous[std::size(kRestoreSignals)] {};
volatile sig_atomic_t g_echo_off = 0;

void restore_and_pass_on(int sig) {
    if (g_echo_off) {
        (void)::tcsetattr(g_echo_fd, TCSAFLUSH, &g_saved_termios);
        g_echo_off = 0;
    }
    for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i) {
        if (kRestoreSignals[i] == sig) (void)::sigaction(sig, &g_previous[i], nullptr);
    }
    (void)::raise(sig);
}

}  // namespace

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

namespace qv::platform {

EchoOff::EchoOff(ControllingTerminal& tty) {
    struct termios t {};
    if (g_echo_off || ::tcgetattr(tty.fd_, &t) != 0) return;
    g_echo_fd = tty.fd_;
    g_saved_termios = t;
    struct sigaction sa {};
    sa.sa_handler = restore_and_pass_on;
    ::sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i)
        (void)::sigaction(kRestoreSignals[i], &sa, &g_previous[i]);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    g_echo_off = 1;
    if (::tcsetattr(tty.fd_, TCSAFLUSH, &t) != 0) {
        g_echo_off = 0;
        for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i)
            (void)::sigaction(kRestoreSignals[i], &g_previous[i], nullptr);
        return;
    }
    active_ = true;
}

EchoOff::~EchoOff() {
    if (!active_) return;
    if (g_echo_off) (void)::tcsetattr(g_echo_fd, TCSAFLUSH, &g_saved_termios);
    g_echo_off = 0;
    for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i)
        (void)::sigaction(kRestoreSignals[i], &g_previous[i], nullptr);
}

}  // namespace qv::platform
