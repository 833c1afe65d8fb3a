// Line reads from standard input with the terminal's echo switched off.
#include "platform/terminal_input.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace qv::platform {

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

std::optional<TerminalSize> own_terminal_size() {
    for (const int fd : {STDOUT_FILENO, STDIN_FILENO, STDERR_FILENO}) {
        winsize ws{};
        if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) return TerminalSize{ws.ws_col, ws.ws_row};
    }
    return std::nullopt;
}

namespace {

std::atomic<std::uint64_t> g_resizes{0};

void on_winch(int) { g_resizes.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

std::uint64_t terminal_resizes() {
    static const bool installed = [] {
        struct sigaction sa {};
        sa.sa_handler = on_winch;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        return ::sigaction(SIGWINCH, &sa, nullptr) == 0;
    }();
    (void)installed;
    return g_resizes.load(std::memory_order_relaxed);
}

namespace {

struct EchoState {
    int fd = -1;
    termios saved{};
    bool active = false;
};
EchoState g_echo;

void restore_echo_and_reraise(int sig) {
    if (g_echo.active) ::tcsetattr(g_echo.fd, TCSANOW, &g_echo.saved);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

constexpr int kEchoSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

}  // namespace

TerminalEchoOff::TerminalEchoOff(int fd) {
    static_assert(std::size(kEchoSignals) == sizeof(old_) / sizeof(old_[0]));
    termios t{};
    if (!::isatty(fd) || ::tcgetattr(fd, &t) != 0) return;
    g_echo.fd = fd;
    g_echo.saved = t;
    for (std::size_t i = 0; i < std::size(kEchoSignals); ++i) {
        struct sigaction sa {};
        sa.sa_handler = restore_echo_and_reraise;
        sigemptyset(&sa.sa_mask);
        ::sigaction(kEchoSignals[i], &sa, &old_[i]);
    }
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    g_echo.active = ::tcsetattr(fd, TCSAFLUSH, &t) == 0;
    on_ = true;
}

TerminalEchoOff::~TerminalEchoOff() {
    if (!on_) return;
    if (g_echo.active) ::tcsetattr(g_echo.fd, TCSAFLUSH, &g_echo.saved);
    g_echo.active = false;
    for (std::size_t i = 0; i < std::size(kEchoSignals); ++i) ::sigaction(kEchoSignals[i], &old_[i], nullptr);
}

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
