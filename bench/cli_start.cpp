// Start-up cost of `quivenly --version` against /bin/true: 200 runs of each,
// alternating, in one run; prints min and median and whether the median
// stays within 2 ms of /bin/true's.
//
//   cli_start [path/to/quivenly]   (default: $QUIVENLY_BIN, else ../app/quivenly
//                                   beside this program)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int kRuns = 200;
constexpr double kGoalMs = 2.0;

double run_once(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv_s{program};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", program.c_str());
        std::exit(2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&fa);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", program.c_str());
        std::exit(2);
    }
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string default_binary() {
    if (const char* env = std::getenv("QUIVENLY_BIN")) return env;
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    return (self.parent_path().parent_path() / "app" / "quivenly").string();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string quivenly = argc > 1 ? argv[1] : default_binary();
    std::vector<double> q, t;
    q.reserve(kRuns);
    t.reserve(kRuns);
    // A few untimed runs first so both programs start from a warm page cache.
    for (int i = 0; i < 5; ++i) {
        run_once("/bin/true", {});
        run_once(quivenly, {"--version"});
    }
    for (int i = 0; i < kRuns; ++i) {
        t.push_back(run_once("/bin/true", {}));
        q.push_back(run_once(quivenly, {"--version"}));
    }
    const double qm = median(q), tm = median(t);
    std::printf("%-22s min %7.3f ms  median %7.3f ms\n", "/bin/true", *std::min_element(t.begin(), t.end()), tm);
    std::printf("%-22s min %7.3f ms  median %7.3f ms\n", "quivenly --version", *std::min_element(q.begin(), q.end()),
                qm);
    const double over = qm - tm;
    std::printf("median overhead %.3f ms (goal <= %.1f ms): %s\n", over, kGoalMs, over <= kGoalMs ? "met" : "MISSED");
    return over <= kGoalMs ? 0 : 1;
}
