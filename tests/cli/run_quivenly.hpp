// Runs the quivenly executable as a child process and collects what it
// printed and how it ended.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qv::test {

struct Run {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or -1 when ended by a signal
    int signal = 0;
};

inline std::string quivenly_bin() {
    const char* bin = std::getenv("QUIVENLY_BIN");
    return bin != nullptr ? bin : "";
}

struct RunOptions {
    // Variables to set ("" sets an empty value); names mapped to nullopt are removed.
    std::map<std::string, std::optional<std::string>> env;
    std::optional<std::string> stdin_text;  // none: /dev/null
    // Give the child a stdout pipe whose reader is already closed.
    bool closed_stdout = false;
    // Send the child's stdout to this file instead of collecting it.
    std::optional<std::string> stdout_file;
};

inline std::vector<std::string> child_env(const RunOptions& o) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string kv = *e;
        const std::string name = kv.substr(0, kv.find('='));
        if (o.env.count(name) == 0) env.push_back(kv);
    }
    for (const auto& [k, v] : o.env) {
        if (v) env.push_back(k + "=" + *v);
    }
    return env;
}

// Runs `program` with `args`; SIGPIPE is reset to its default in the child so
// a broken pipe shows the program's own handling, not the test's.
inline Run run_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& o = {}) {
    int out_pipe[2], err_pipe[2], in_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 || pipe2(in_pipe, O_CLOEXEC) != 0) {
        return {};
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
    if (o.stdout_file) {
        posix_spawn_file_actions_addopen(&fa, 1, o.stdout_file->c_str(), O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    }
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t def;
    sigemptyset(&def);
    sigaddset(&def, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &def);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argv_s{program};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env_s = child_env(o);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    if (o.closed_stdout) close(out_pipe[0]);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    Run r;
    if (rc != 0) {
        close(in_pipe[1]);
        if (!o.closed_stdout) close(out_pipe[0]);
        close(err_pipe[0]);
        r.err = "spawn failed";
        return r;
    }
    if (o.stdin_text) {
        const std::string& t = *o.stdin_text;
        for (std::size_t off = 0; off < t.size();) {
            const ssize_t w = write(in_pipe[1], t.data() + off, t.size() - off);
            if (w <= 0) break;
            off += static_cast<std::size_t>(w);
        }
    }
    close(in_pipe[1]);
    std::vector<pollfd> fds;
    if (!o.closed_stdout) fds.push_back({out_pipe[0], POLLIN, 0});
    fds.push_back({err_pipe[0], POLLIN, 0});
    while (!fds.empty()) {
        if (poll(fds.data(), fds.size(), 30000) <= 0) break;
        for (std::size_t i = 0; i < fds.size();) {
            if (fds[i].revents == 0) {
                ++i;
                continue;
            }
            char buf[65536];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            (fds[i].fd == err_pipe[0] ? r.err : r.out).append(buf, static_cast<std::size_t>(n));
            ++i;
        }
    }
    for (auto& f : fds) close(f.fd);
    int ws = 0;
    waitpid(pid, &ws, 0);
    if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
    if (WIFSIGNALED(ws)) r.signal = WTERMSIG(ws);
    return r;
}

inline Run run_quivenly(const std::vector<std::string>& args, const RunOptions& o = {}) {
    return run_program(quivenly_bin(), args, o);
}

}  // namespace qv::test
