// One remote command through `quivenly plink -batch` against PuTTY's own
// plink running the same command on the test sshd: 20 runs of each,
// alternating, from process start to exit; prints min and median of both
// and whether our median stays within 1.5x of plink's.
//
//   plink_cli [path/to/quivenly]   (default: $QUIVENLY_BIN, else ../app/quivenly
//                                   beside this program)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ssh_bench_peer.hpp"

namespace {

constexpr int kRuns = 20;
constexpr double kGoalRatio = 1.5;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string default_binary(const char* self) {
    if (const char* env = std::getenv("QUIVENLY_BIN")) return env;
    return (std::filesystem::absolute(self).parent_path().parent_path() / "app" / "quivenly").string();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string quivenly = argc > 1 ? argv[1] : default_binary(argv[0]);
    // A home of its own: neither program may find saved keys or sessions.
    const auto home = std::filesystem::temp_directory_path() / ("qv-plink-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("QUIVENLY_CONFIG_DIR", (home / "cfg").c_str(), 1);
    ::setenv("QUIVENLY_LOG_DIR", (home / "logs").c_str(), 1);
    ::unsetenv("SSH_AUTH_SOCK");

    qv::bench::SshdPeer peer({});
    const std::string fingerprint = peer.info()["fingerprints"]["ed25519"].get<std::string>();
    const std::vector<std::string> common = {"-batch", "-P", std::to_string(peer.port()), "-hostkey", fingerprint,
                                             "-pw", peer.str("password"), peer.str("user") + "@" + peer.str("host"),
                                             "echo plink-bench"};
    std::vector<std::string> ours = {quivenly, "plink", "--no-log"};
    ours.insert(ours.end(), common.begin(), common.end());
    std::vector<std::string> theirs = {"plink"};
    theirs.insert(theirs.end(), common.begin(), common.end());

    std::vector<double> ours_ms, theirs_ms;
    for (int i = 0; i < kRuns; ++i) {
        ours_ms.push_back(qv::bench::run_timed(ours) * 1000);
        theirs_ms.push_back(qv::bench::run_timed(theirs) * 1000);
    }
    const double ours_med = median(ours_ms);
    const double theirs_med = median(theirs_ms);
    std::printf("quivenly plink  min %.1f ms  median %.1f ms\n", *std::min_element(ours_ms.begin(), ours_ms.end()),
                ours_med);
    std::printf("plink           min %.1f ms  median %.1f ms\n",
                *std::min_element(theirs_ms.begin(), theirs_ms.end()), theirs_med);
    const bool met = ours_med <= theirs_med * kGoalRatio;
    std::printf("goal (median within %.1fx of plink): %s\n", kGoalRatio, met ? "met" : "missed");
    std::filesystem::remove_all(home);
    return met ? 0 : 1;
}
