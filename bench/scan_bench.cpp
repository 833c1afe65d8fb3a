// Port scan of 1-10000 on 127.0.0.1 with 20 listeners: our scan with the
// command line's settings (32 ports at once, 400 ms each) beside
// `nmap -sT -T4 -Pn` on the same ports in the same run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "net/scan.hpp"

namespace {

double seconds_of(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
    std::vector<int> fds;
    for (std::uint16_t port = 5001; fds.size() < 20 && port < 10000; port += 379) {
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
    std::size_t open = 0;
    double ours = 1e9;
    for (int round = 0; round < 3; ++round) {
        ours = std::min(ours, seconds_of([&] {
            auto r = qv::net::run_port_scan("127.0.0.1", ports, {});
            open = 0;
            for (const auto& p : *r) open += p.state == qv::PortState::Open;
        }));
    }
    std::printf("ours: %.3f s, %zu open of %zu (listeners %zu)\n", ours, open, ports.size(), fds.size());
    if (std::system("command -v nmap >/dev/null") != 0) {
        std::printf("nmap is not installed; no comparison\n");
        return 0;
    }
    double theirs = 1e9;
    for (int round = 0; round < 3; ++round)
        theirs = std::min(theirs, seconds_of([] {
            (void)!std::system("nmap -sT -T4 -Pn -n -p 1-10000 127.0.0.1 -oG /tmp/qv-scan-bench.txt >/dev/null");
        }));
    (void)!std::system("grep -o '[0-9]*/open' /tmp/qv-scan-bench.txt | wc -l | sed 's/^/nmap open: /'");
    std::printf("nmap: %.3f s; ours/nmap = %.2f (goal <= 1.0)\n", theirs, ours / theirs);
    for (int fd : fds) ::close(fd);
    return 0;
}
