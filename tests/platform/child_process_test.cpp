#include "platform/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace qv::platform {
namespace {

std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// What a child sees of its own start, through the real start path: the open
// descriptors, where its streams go, its session, ignored and blocked signals,
// one variable of its environment.
struct Seen {
    std::string out;
    std::string err;
    int status = -1;
};

Seen run_probe(const std::string& program, ChildOptions options, const std::string& script) {
    const StartedChild child = start_child(program, {"sh", "-c", script}, options);
    EXPECT_TRUE(child.started()) << child.spawn_error;
    Seen seen;
    if (!child.started()) return seen;
    if (child.out_fd >= 0) seen.out = read_all(child.out_fd);
    if (child.err_fd >= 0) seen.err = read_all(child.err_fd);
    int st = 0;
    EXPECT_TRUE(wait_child(child.pid, st));
    seen.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return seen;
}

TEST(ChildProcess, StartsWithOnlyTheStandardStreamsAndTheAskedSignals) {
    // A descriptor of ours without close-on-exec, as a library might leave one.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    struct sigaction ignore{}, old{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &old);
    sigset_t blocked, old_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);

    const std::string fds = "ls /proc/self/fd | sort -n | tr '\\n' ' '";
    const std::string pipe_bit = "grep SigIgn /proc/self/status | cut -f2";
    const std::string mask = "grep SigBlk /proc/self/status | cut -f2";
    struct Case {
        const char* name;
        ChildOptions options;
        std::string script;
        std::string want_out;
    };
    ChildOptions plain;
    ChildOptions reset;
    reset.default_signals = {SIGPIPE};
    reset.empty_signal_mask = true;
    ChildOptions session;
    session.new_session = true;
    ChildOptions searched;
    searched.search_path = true;
    const std::vector<std::string> env{"QV_PROBE=here"};
    ChildOptions with_env;
    with_env.environment = &env;
    const std::string our_sid = std::to_string(::getsid(0));
    const Case cases[] = {
        // The shell's own descriptor for ls's /proc listing is 3.
        {"only three streams", plain, "exec " + fds, "0 1 2 3 "},
        {"ignored SIGPIPE stays ignored", plain, "[ $(( 0x$(" + pipe_bit + ") & 0x1000 )) -ne 0 ] && echo ignored", "ignored\n"},
        {"SIGPIPE back at default", reset, "[ $(( 0x$(" + pipe_bit + ") & 0x1000 )) -eq 0 ] && echo default", "default\n"},
        {"mask kept", plain, "[ $(( 0x$(" + mask + ") & 0x200 )) -ne 0 ] && echo blocked", "blocked\n"},
        {"mask emptied", reset, "[ $(( 0x$(" + mask + ") & 0x200 )) -eq 0 ] && echo open", "open\n"},
        {"own session", session, "[ \"$(ps -o sid= -p $$ | tr -d ' ')\" = \"$$\" ] && echo leader", "leader\n"},
        {"our session", plain, "ps -o sid= -p $$ | tr -d ' '", our_sid + "\n"},
        {"given environment only", with_env, "echo \"$QV_PROBE:${HOME:-none}\"", "here:none\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Seen seen = run_probe("/bin/sh", c.options, c.script);
        EXPECT_EQ(seen.out, c.want_out);
        EXPECT_EQ(seen.err, "");
        EXPECT_EQ(seen.status, 0);
    }
    // PATH is searched only when asked.
    EXPECT_EQ(run_probe("sh", searched, "echo found").out, "found\n");
    EXPECT_EQ(start_child("sh", {"sh", "-c", "true"}, plain).spawn_error, ENOENT);

    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGPIPE, &old, nullptr);
    ::close(leaked);
}

TEST(ChildProcess, StreamsGoWhereAsked) {
    ChildOptions to_null;
    to_null.out = ChildStream::Null;
    to_null.err = ChildStream::Pipe;
    const StartedChild quiet = start_child("/bin/sh", {"sh", "-c", "echo lost; echo said >&2; read x || echo eof >&2"}, to_null);
    ASSERT_TRUE(quiet.started());
    EXPECT_EQ(quiet.out_fd, -1);
    EXPECT_EQ(read_all(quiet.err_fd), "said\neof\n");
    int st = 0;
    ASSERT_TRUE(wait_child(quiet.pid, st));

    const ChildRun run = run_child("/bin/sh", {"sh", "-c", "printf out; printf err >&2; exit 7"});
    EXPECT_TRUE(run.started());
    EXPECT_EQ(run.out, "out");
    EXPECT_EQ(run.err, "err");
    EXPECT_EQ(run.status, 7);
    EXPECT_EQ(run_child("/nonexistent/tool", {"tool"}).spawn_error, ENOENT);
}

TEST(ChildProcess, ReplacingThisProcessRunsTheProgramOrSaysWhyNot) {
    struct Case {
        const char* name;
        std::string program;
        int want_exit;
    };
    const Case cases[] = {
        {"the program runs in our place", "/bin/sh", 5},
        {"a missing program leaves us running with its errno", "/nonexistent/quivenly-window", ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) ::_exit(replace_process(c.program, {"sh", "-c", "exit 5"}));
        int st = 0;
        ASSERT_TRUE(wait_child(pid, st));
        ASSERT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), c.want_exit);
    }
}

}  // namespace
}  // namespace qv::platform
