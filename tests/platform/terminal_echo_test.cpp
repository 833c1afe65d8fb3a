#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/terminal_input.hpp"

namespace qv::platform {
namespace {

constexpr tcflag_t kEchoBits = ECHO | ECHOE | ECHOK | ECHONL;

tcflag_t local_flags(int fd) {
    termios t{};
    EXPECT_EQ(::tcgetattr(fd, &t), 0);
    return t.c_lflag;
}

struct Pty {
    int master = -1;
    int slave = -1;
    Pty() { EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
    ~Pty() {
        ::close(master);
        ::close(slave);
    }
};

TEST(TerminalEchoOff, QuietWhileHeldAndRestoredAfterOrOnASignal) {
    Pty pty;
    termios t{};
    ASSERT_EQ(::tcgetattr(pty.slave, &t), 0);
    t.c_lflag |= ECHO | ECHOE | ECHOK;
    ASSERT_EQ(::tcsetattr(pty.slave, TCSANOW, &t), 0);
    const tcflag_t before = local_flags(pty.slave);
    {
        TerminalEchoOff quiet(pty.slave);
        EXPECT_TRUE(quiet.on());
        EXPECT_EQ(local_flags(pty.slave) & kEchoBits, 0u);
        EXPECT_EQ(local_flags(pty.slave) & ~kEchoBits, before & ~kEchoBits);
    }
    EXPECT_EQ(local_flags(pty.slave), before);

    // Not a terminal: nothing to switch.
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    EXPECT_FALSE(TerminalEchoOff(p[0]).on());
    ::close(p[0]);
    ::close(p[1]);

    // A signal while echo is off puts the settings back, then ends the process
    // as it would have.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TerminalEchoOff quiet(pty.slave);
            ::raise(sig);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status));
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), sig);
        }
        EXPECT_EQ(local_flags(pty.slave), before);
    }
}

}  // namespace
}  // namespace qv::platform
