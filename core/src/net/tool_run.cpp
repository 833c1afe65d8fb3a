// Streamed runs of outside network programs.
#include "net/tool_run.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include <fmt/format.h>

#include "base/json.hpp"
#include "platform/child_process.hpp"

extern char** environ;

namespace qv::net {

namespace {

constexpr auto kPollStep = std::chrono::milliseconds(40);

// One output stream: bytes to whole lines; undecodable text ends it.
struct Stream {
    int fd = -1;
    std::string partial;
    bool open = true;
    bool broken = false;  // not UTF-8: its lines are no longer delivered

    void take(std::string_view bytes, std::deque<std::string>& lines) {
        partial.append(bytes);
        std::size_t start = 0;
        for (std::size_t nl; (nl = partial.find('\n', start)) != std::string::npos; start = nl + 1)
            push(partial.substr(start, nl - start), lines);
        partial.erase(0, start);
    }
    void finish(std::deque<std::string>& lines) {
        if (!partial.empty()) push(partial, lines);
        partial.clear();
    }
    void push(std::string line, std::deque<std::string>& lines) {
        if (broken) return;
        if (!json::is_valid_utf8(line)) {
            broken = true;
            return;
        }
        lines.push_back(trim_line_ending(line));
    }
};

std::vector<std::string> child_environment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view v(*e);
        if (v.starts_with("LC_ALL=") || v.starts_with("LANG=") || v.starts_with("LANGUAGE=")) continue;
        env.emplace_back(v);
    }
    env.emplace_back("LC_ALL=C");
    return env;
}

}  // namespace

std::string trim_line_ending(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    return std::string(text);
}

std::vector<std::uint32_t> extract_numbers(std::string_view line) {
    std::vector<std::uint32_t> out;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] < '0' || line[i] > '9') {
            ++i;
            continue;
        }
        std::uint64_t v = 0;
        bool fits = true;
        for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
            v = v * 10 + static_cast<std::uint64_t>(line[i] - '0');
            if (v > 0xFFFFFFFFull) fits = false, v = 0xFFFFFFFFull + 1;
        }
        if (fits) out.push_back(static_cast<std::uint32_t>(v));
    }
    return out;
}

Result<ToolRun> run_streaming_command(const std::string& program, const std::vector<std::string>& args,
                                      const std::function<void(const std::string&)>& on_line,
                                      const std::atomic<bool>* cancel,
                                      std::optional<std::chrono::milliseconds> time_limit) {
    platform::ChildOptions options;
    options.search_path = true;
    options.default_signals = {SIGPIPE};  // ours is ignored; the child gets the usual one
    std::vector<std::string> env_text = child_environment();
    options.environment = &env_text;
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    const platform::StartedChild child = platform::start_child(program, argv_text, options);
    if (child.pipe_error != 0) return make_error(std::strerror(child.pipe_error), "os");
    if (child.spawn_error != 0) {
        const int rc = child.spawn_error;
        return make_error(fmt::format("{} could not be started: {}", program, std::strerror(rc)),
                          rc == ENOENT ? std::string(kToolNotFound) : std::string("os"));
    }
    const pid_t pid = child.pid;

    ToolRun run;
    Stream streams[2];
    streams[0].fd = child.out_fd;
    streams[1].fd = child.err_fd;
    std::deque<std::string> out_lines, err_lines;
    const auto deliver = [&](std::deque<std::string>& q) {
        while (!q.empty()) {
            if (on_line) on_line(q.front());
            run.output += q.front();
            run.output += '\n';
            q.pop_front();
        }
    };
    const auto started = std::chrono::steady_clock::now();
    bool stopped = false;
    while (streams[0].open || streams[1].open) {
        if (cancel && cancel->load()) {
            stopped = true;
            break;
        }
        auto wait = kPollStep;
        if (time_limit) {
            const auto left = *time_limit - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - started);
            if (left <= std::chrono::milliseconds(0)) {
                stopped = true;
                break;
            }
            wait = std::min(wait, left);
        }
        pollfd p[2];
        nfds_t n = 0;
        int which[2];
        for (int i = 0; i < 2; ++i)
            if (streams[i].open) {
                p[n] = pollfd{streams[i].fd, POLLIN, 0};
                which[n++] = i;
            }
        if (::poll(p, n, static_cast<int>(wait.count())) < 0 && errno != EINTR) break;
        for (nfds_t k = 0; k < n; ++k) {
            if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Stream& s = streams[which[k]];
            auto& q = which[k] == 0 ? out_lines : err_lines;
            char buf[4096];
            const ssize_t got = ::read(s.fd, buf, sizeof buf);
            if (got > 0) {
                s.take(std::string_view(buf, static_cast<std::size_t>(got)), q);
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                s.finish(q);
                s.open = false;
            }
        }
        deliver(out_lines);
        // Error lines wait until standard output has ended, as people read
        // the program's own output first.
        if (!streams[0].open) deliver(err_lines);
    }
    if (stopped) (void)::kill(pid, SIGKILL);
    for (auto& s : streams) {
        if (s.open) s.finish(&s == &streams[0] ? out_lines : err_lines);
        ::close(s.fd);
    }
    deliver(out_lines);
    deliver(err_lines);
    int status = 0;
    if (!platform::wait_child(pid, status))
        return make_error(fmt::format("Could not wait for {}: {}", program, std::strerror(errno)), "os");
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace qv::net
