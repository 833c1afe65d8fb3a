// Starting child programs, waiting for them and reading what they wrote.
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace qv::platform {

namespace {

std::vector<char*> pointers(std::vector<std::string>& items) {
    std::vector<char*> out;
    out.reserve(items.size() + 1);
    for (auto& s : items) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

void route(posix_spawn_file_actions_t& fa, ChildStream how, int target, int pipe_write_end, int null_flags) {
    switch (how) {
        case ChildStream::Inherit:
            break;
        case ChildStream::Null:
            posix_spawn_file_actions_addopen(&fa, target, "/dev/null", null_flags, 0);
            break;
        case ChildStream::Pipe:
            posix_spawn_file_actions_adddup2(&fa, pipe_write_end, target);
            break;
    }
}

}  // namespace

StartedChild start_child(const std::string& program, const std::vector<std::string>& argv,
                         const ChildOptions& options) {
    StartedChild child;
    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    const auto close_all = [&] {
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            if (fd >= 0) ::close(fd);
    };
    if ((options.out == ChildStream::Pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) ||
        (options.err == ChildStream::Pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0)) {
        child.pipe_error = errno;
        close_all();
        return child;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    route(fa, options.in == ChildStream::Pipe ? ChildStream::Null : options.in, STDIN_FILENO, -1, O_RDONLY);
    route(fa, options.out, STDOUT_FILENO, out_pipe[1], O_WRONLY);
    route(fa, options.err, STDERR_FILENO, err_pipe[1], O_WRONLY);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    short flags = 0;
    if (!options.default_signals.empty()) {
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int sig : options.default_signals) sigaddset(&defaults, sig);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        flags |= POSIX_SPAWN_SETSIGDEF;
    }
    if (options.empty_signal_mask) {
        sigset_t empty;
        sigemptyset(&empty);
        posix_spawnattr_setsigmask(&attr, &empty);
        flags |= POSIX_SPAWN_SETSIGMASK;
    }
    if (options.new_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);

    std::vector<std::string> argv_text = argv;
    std::vector<char*> args = pointers(argv_text);
    std::vector<std::string> env_text =
        options.environment != nullptr ? *options.environment : std::vector<std::string>{};
    std::vector<char*> envp = pointers(env_text);
    char* const* env = options.environment != nullptr ? envp.data() : environ;

    const int rc = options.search_path
                       ? ::posix_spawnp(&child.pid, program.c_str(), &fa, &attr, args.data(), env)
                       : ::posix_spawn(&child.pid, program.c_str(), &fa, &attr, args.data(), env);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    for (int* end : {&out_pipe[1], &err_pipe[1]}) {
        if (*end >= 0) ::close(*end);
        *end = -1;
    }
    if (rc != 0) {
        child.spawn_error = rc;
        child.pid = -1;
        close_all();
        return child;
    }
    child.out_fd = out_pipe[0];
    child.err_fd = err_pipe[0];
    return child;
}

bool wait_child(pid_t pid, int& status) {
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

void reap_in_background(pid_t pid) {
    // Detached: it holds only the child's id and ends when the child does.
    std::thread([pid] {
        int status = 0;
        (void)wait_child(pid, status);
    }).detach();
}

int replace_process(const std::string& program, const std::vector<std::string>& argv) {
    std::vector<std::string> argv_text = argv;
    std::vector<char*> args = pointers(argv_text);
    ::execv(program.c_str(), args.data());
    return errno;
}

ChildRun run_child(const std::string& program, const std::vector<std::string>& argv,
                   const std::vector<std::string>* environment) {
    ChildRun run;
    ChildOptions options;
    options.environment = environment;
    const StartedChild child = start_child(program, argv, options);
    if (!child.started()) {
        run.spawn_error = child.pipe_error != 0 ? child.pipe_error : child.spawn_error;
        return run;
    }
    pollfd fds[2] = {{child.out_fd, POLLIN, 0}, {child.err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open_fds = 2;
    char buf[4096];
    while (open_fds > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0) ::close(f.fd);
    }
    int st = 0;
    (void)wait_child(child.pid, st);
    run.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return run;
}

}  // namespace qv::platform
