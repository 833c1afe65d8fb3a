// Port scan of 1-10000 on 127.0.0.1 with 20 listeners: our scan with the
// command line's settings (32 ports in flight, 400 ms each) beside
// `nmap -sT -T4 -Pn` on the same ports, in alternating runs, medians.
//
// As root it runs in a network namespace of its own where nftables drops
// the SYNs to ten ports (one in every thousand), the case where a probe
// waits its whole time-out; elsewhere on the machine's loopback, all
// answered at once.
//
//   scan_bench [--rounds N] [--load N]
//
// --load N keeps N busy processes running during the runs, for the figures
// on a loaded machine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "net/scan.hpp"

namespace {

constexpr const char* kInside = "--inside-namespace";

double seconds_of(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int arg_number(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    return fallback;
}

// Runs this program again in a fresh network namespace with the drops in
// place; false when that cannot be tried here.
bool rerun_in_namespace(int argc, char** argv, int& status) {
    if (::geteuid() != 0 || std::system("command -v unshare >/dev/null && command -v nft >/dev/null") != 0)
        return false;
    std::string rules = "table inet bench {\n chain input {\n  type filter hook input priority 0; policy accept;\n"
                        "  tcp dport { ";
    for (int p = 500; p <= 9500; p += 1000) rules += std::to_string(p) + (p < 9500 ? ", " : "");
    rules += " } drop\n }\n}\n";
    const auto file = std::filesystem::temp_directory_path() / ("qv-scan-bench-" + std::to_string(::getpid()) + ".nft");
    std::ofstream(file) << rules;
    std::string cmd = "unshare -n sh -c 'ip link set lo up && nft -f " + file.string() + " && exec \"$0\" \"$@\"' " +
                      std::filesystem::read_symlink("/proc/self/exe").string() + " " + kInside;
    for (int i = 1; i < argc; ++i) cmd += std::string(" ") + argv[i];
    status = std::system(cmd.c_str());
    std::filesystem::remove(file);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool inside = argc > 1 && std::strcmp(argv[1], kInside) == 0;
    if (!inside) {
        int status = 0;
        if (rerun_in_namespace(argc, argv, status)) return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
        std::printf("no namespace here (needs root, unshare and nft): on the machine's loopback, no drops\n");
    }
    const int rounds = std::max(1, arg_number(argc, argv, "--rounds", 5));
    const int load = std::max(0, arg_number(argc, argv, "--load", 0));
    std::vector<pid_t> spinners;
    for (int i = 0; i < load; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            volatile unsigned long n = 0;
            while (true) n = n + 1;
        }
        if (pid > 0) spinners.push_back(pid);
    }
    std::vector<int> fds;
    for (std::uint16_t port = 5001; fds.size() < 20 && port < 10000; port += 179) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 64) == 0) fds.push_back(fd);
        else ::close(fd);
    }
    std::vector<std::uint16_t> ports;
    for (std::uint16_t p = 1; p <= 10000; ++p) ports.push_back(p);
    const bool have_nmap = std::system("command -v nmap >/dev/null") == 0;
    std::vector<double> ours, theirs;
    std::size_t open = 0;
    for (int round = 0; round < rounds; ++round) {
        ours.push_back(seconds_of([&] {
            auto r = qv::net::run_port_scan("127.0.0.1", ports, {});
            open = 0;
            for (const auto& p : *r) open += p.state == qv::PortState::Open;
        }));
        if (have_nmap)
            theirs.push_back(seconds_of([] {
                (void)!std::system("nmap -sT -T4 -Pn -n -p 1-10000 127.0.0.1 -oG /tmp/qv-scan-bench.txt >/dev/null");
            }));
    }
    for (pid_t pid : spinners) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    std::printf("%s, %d busy processes, %d alternating rounds\n",
                inside ? "namespace with 10 dropped ports" : "machine loopback", load, rounds);
    std::printf("ours: median %.3f s (best %.3f), %zu open of %zu (listeners %zu)\n", median(ours),
                *std::min_element(ours.begin(), ours.end()), open, ports.size(), fds.size());
    if (!have_nmap) {
        std::printf("nmap is not installed; no comparison\n");
        return 0;
    }
    (void)!std::system("grep -o '[0-9]*/open' /tmp/qv-scan-bench.txt | wc -l | sed 's/^/nmap open: /'");
    std::printf("nmap -sT -T4 -Pn: median %.3f s (best %.3f); ours/nmap = %.2f (goal <= 1.0)\n", median(theirs),
                *std::min_element(theirs.begin(), theirs.end()), median(ours) / median(theirs));
    for (int fd : fds) ::close(fd);
    return 0;
}
