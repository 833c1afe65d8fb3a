// A child program run to its end, its output read from two pipes.
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace qv::platform {

void spawn_only_standard_streams(posix_spawn_file_actions_t& fa) {
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
}

ChildRun run_child(const std::string& program, const std::vector<std::string>& argv,
                   const std::vector<std::string>* environment) {
    ChildRun run;
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        run.spawn_error = errno;
        return run;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        run.spawn_error = errno;
        ::close(out[0]);
        ::close(out[1]);
        return run;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    spawn_only_standard_streams(fa);
    std::vector<std::string> argv_s = argv;
    std::vector<char*> args;
    for (auto& a : argv_s) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env_s = environment != nullptr ? *environment : std::vector<std::string>{};
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &fa, nullptr, args.data(),
                                 environment == nullptr ? environ : envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        run.spawn_error = rc;
        ::close(out[0]);
        ::close(err[0]);
        return run;
    }
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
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
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return run;
}

}  // namespace qv::platform
