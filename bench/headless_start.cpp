// Headless start to the first answer: `quivenly --headless --port 0 --json`
// started with a fresh config folder, its report read, then GET /v1/health
// until 200; beside a minimal C server (min_http_server) started and asked
// the same way. Two rounds: a config folder from an earlier start (the
// token in its settings, nothing to write), and a fresh one each time (a
// token is generated and "settings.json" written once, durably).
// Alternating runs in one program; prints the medians and their ratio.
// Goal: ratio <= 2 for the usual start, the earlier config.
//
//   headless_start [runs] [path/to/quivenly]   (default 40; $QUIVENLY_BIN,
//                                               else ../app/quivenly)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kGoalRatio = 2.0;

struct Started {
    pid_t pid = -1;
    int out = -1;
};

Started spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) std::exit(2);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) {
        std::string_view v(*e);
        if (v.rfind("QUIVENLY_", 0) == 0) continue;
        env_s.emplace_back(v);
    }
    env_s.insert(env_s.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (auto& s : env_s) envp.push_back(s.data());
    envp.push_back(nullptr);
    Started st;
    if (posix_spawn(&st.pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        std::exit(2);
    }
    posix_spawn_file_actions_destroy(&fa);
    ::close(p[1]);
    st.out = p[0];
    return st;
}

std::string first_line(int fd) {
    std::string got;
    while (got.find('\n') == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return {};
        char buf[512];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return {};
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got.substr(0, got.find('\n'));
}

bool health_ok(std::uint16_t port, const std::string& token) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return false;
    }
    const std::string req = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
    (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    char buf[512];
    std::string got;
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return got.rfind("HTTP/1.1 200 ", 0) == 0;
}

void finish(Started& st) {
    ::kill(st.pid, SIGTERM);
    ::waitpid(st.pid, nullptr, 0);
    ::close(st.out);
}

// Milliseconds from the spawn to the first 200.
double quivenly_once(const std::string& bin, const fs::path& dir, bool fresh) {
    if (fresh) fs::remove_all(dir);
    const std::vector<std::string> env{"QUIVENLY_CONFIG_DIR=" + (dir / "config").string(),
                                       "QUIVENLY_LOG_DIR=" + (dir / "logs").string()};
    const auto t0 = Clock::now();
    Started st = spawn({bin, "--headless", "--port", "0", "--json"}, env);
    const std::string line = first_line(st.out);
    // {"host":"127.0.0.1","mode":"headless","ok":true,"port":N,"token":"T"}
    const auto p = line.find("\"port\":");
    const auto t = line.find("\"token\":\"");
    if (p == std::string::npos || t == std::string::npos) {
        std::fprintf(stderr, "no report from quivenly: %s\n", line.c_str());
        std::exit(2);
    }
    const auto port = static_cast<std::uint16_t>(std::atoi(line.c_str() + p + 7));
    const std::string token = line.substr(t + 9, line.find('"', t + 9) - t - 9);
    while (!health_ok(port, token)) {
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    finish(st);
    return ms;
}

double peer_once(const std::string& bin) {
    const auto t0 = Clock::now();
    Started st = spawn({bin}, {});
    const auto port = static_cast<std::uint16_t>(std::atoi(first_line(st.out).c_str()));
    while (!health_ok(port, "x")) {
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    finish(st);
    return ms;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    const fs::path self = fs::read_symlink("/proc/self/exe");
    std::string bin = argc > 2 ? argv[2] : "";
    if (bin.empty()) bin = std::getenv("QUIVENLY_BIN") ? std::getenv("QUIVENLY_BIN") : "";
    if (bin.empty()) bin = (self.parent_path().parent_path() / "app" / "quivenly").string();
    const std::string peer = (self.parent_path() / "min_http_server").string();
    const fs::path dir = fs::temp_directory_path() / ("qv-bench-headless-" + std::to_string(getpid()));

    for (int i = 0; i < 3; ++i) {
        quivenly_once(bin, dir, false);
        peer_once(peer);
    }
    bool met = false;
    for (const bool fresh : {false, true}) {
        std::vector<double> ours, theirs;
        for (int i = 0; i < runs; ++i) {
            theirs.push_back(peer_once(peer));
            ours.push_back(quivenly_once(bin, dir, fresh));
        }
        const double q = median(ours), m = median(theirs);
        const double ratio = m > 0 ? q / m : 0;
        if (!fresh) met = ratio <= kGoalRatio;
        std::printf("headless start to the first 200, %d runs each, %s\n", runs,
                    fresh ? "fresh config (token generated and saved)" : "config of an earlier start");
        std::printf("  quivenly --headless   median %7.2f ms  min %7.2f ms\n", q,
                    *std::min_element(ours.begin(), ours.end()));
        std::printf("  minimal C server      median %7.2f ms  min %7.2f ms\n", m,
                    *std::min_element(theirs.begin(), theirs.end()));
        std::printf("  ratio %.2f%s\n", ratio, !fresh ? (met ? " (goal <= 2.0): met" : " (goal <= 2.0): NOT met") : "");
    }
    fs::remove_all(dir);
    return 0;
}
