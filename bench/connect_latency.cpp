// Time from start to the first device byte on standard output: `quivenly
// connect` over Telnet beside the system's `telnet` client, on one device
// simulator, alternating, in one run. Prints min and median of each and the
// ratio of the medians. SSH joins once connect speaks it; the goal there is
// at most 1.1 times OpenSSH's `ssh`.
//
//   connect_latency [path/to/quivenly] [runs]   (default: $QUIVENLY_BIN, 30)
//
// Needs python3 and tests/peers/devsim.py from the source tree
// ($QUIVENLY_SOURCE_DIR, else the current folder).
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Child {
    pid_t pid = -1;
    int out = -1;
    int in = -1;  // kept open so a client that reads its input does not see its end
};

Child spawn(const std::vector<std::string>& args, bool stdin_null = true) {
    int p[2], q[2];
    if (pipe2(p, O_CLOEXEC) != 0 || pipe2(q, O_CLOEXEC) != 0) std::exit(2);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (stdin_null) {
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&fa, q[0], 0);
    }
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    Child c;
    if (posix_spawnp(&c.pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        std::exit(2);
    }
    posix_spawn_file_actions_destroy(&fa);
    close(p[1]);
    close(q[0]);
    c.out = p[0];
    c.in = q[1];
    return c;
}

// Reads until `marker` shows in the output (empty: any byte); the time that
// took, or a negative number when the child ended first.
double until_marker(Child& c, Clock::time_point start, const std::string& marker) {
    std::string seen;
    for (;;) {
        pollfd pfd{c.out, POLLIN, 0};
        if (poll(&pfd, 1, 10000) <= 0) return -1;
        char buf[4096];
        const ssize_t n = read(c.out, buf, sizeof buf);
        if (n <= 0) return -1;
        seen.append(buf, static_cast<std::size_t>(n));
        if (marker.empty() || seen.find(marker) != std::string::npos) {
            return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
    }
}

void stop(Child& c) {
    kill(c.pid, SIGTERM);
    int st = 0;
    waitpid(c.pid, &st, 0);
    close(c.out);
    close(c.in);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const char* env_bin = std::getenv("QUIVENLY_BIN");
    const std::string bin = argc > 1 ? argv[1] : env_bin ? env_bin : "quivenly";
    const int runs = argc > 2 ? std::atoi(argv[2]) : 30;
    const char* src = std::getenv("QUIVENLY_SOURCE_DIR");
    const std::string devsim = std::string(src ? src : ".") + "/tests/peers/devsim.py";

    // The simulator prints one JSON line with its port once it answers.
    Child dev = spawn({"python3", devsim, "--telnet", "0", "--mode", "ios", "--privileged", "--max-seconds", "600"});
    std::string line;
    char ch;
    while (read(dev.out, &ch, 1) == 1 && ch != '\n') line.push_back(ch);
    const auto at = line.find("\"port\":");
    if (at == std::string::npos) {
        std::fprintf(stderr, "devsim did not start: %s\n", line.c_str());
        return 2;
    }
    const std::string port = std::to_string(std::atoi(line.c_str() + at + 7));

    std::vector<double> ours, theirs;
    for (int i = 0; i < runs; ++i) {
        auto s1 = Clock::now();
        Child q = spawn({bin, "connect", "--quiet", "--no-log", "--protocol", "telnet", "--host", "127.0.0.1",
                         "--port", port, "--timeout", "5"});
        const double a = until_marker(q, s1, "");
        stop(q);
        // telnet prints its own lines first; the device's prompt is the first device text.
        auto s2 = Clock::now();
        Child t = spawn({"telnet", "127.0.0.1", port}, false);
        const double b = until_marker(t, s2, "R1#");
        stop(t);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "run %d failed (quivenly %.1f, telnet %.1f)\n", i, a, b);
            return 1;
        }
        ours.push_back(a);
        theirs.push_back(b);
    }
    stop(dev);
    const double mo = median(ours), mt = median(theirs);
    std::printf("telnet  quivenly connect: min %.2f ms, median %.2f ms\n", *std::min_element(ours.begin(), ours.end()),
                mo);
    std::printf("telnet  telnet client:    min %.2f ms, median %.2f ms\n",
                *std::min_element(theirs.begin(), theirs.end()), mt);
    std::printf("ratio of medians: %.2f\n", mo / mt);
    std::printf("ssh: not measured (connect does not speak SSH in this build)\n");
    return 0;
}
