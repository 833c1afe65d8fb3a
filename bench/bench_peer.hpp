// Loopback TCP servers for the session benchmarks: a flood of printable
// bytes to each client, or a prompt and then silence.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace qv::bench {

class LoopbackServer {
public:
    // flood_bytes > 0: write that many bytes to each client, then close it.
    // Otherwise write `greeting` and keep the connection open and quiet.
    LoopbackServer(std::uint64_t flood_bytes, std::string greeting)
        : flood_(flood_bytes), greeting_(std::move(greeting)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4096);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int c : clients_) ::close(c);
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

private:
    void serve() {
        // Printable ASCII lines, never an IAC byte.
        std::string block;
        while (block.size() < 65536) block += "interface GigabitEthernet0/1 is up, line protocol is up 0123456789\r\n";
        block.resize(65536);
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            if (flood_ == 0) {
                (void)!::write(c, greeting_.data(), greeting_.size());
                clients_.push_back(c);
                continue;
            }
            std::uint64_t left = flood_;
            while (left > 0 && !stop_) {
                const auto n = ::write(c, block.data(), std::min<std::uint64_t>(left, block.size()));
                if (n <= 0) break;
                left -= static_cast<std::uint64_t>(n);
            }
            ::close(c);
        }
    }

    std::uint64_t flood_;
    std::string greeting_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<int> clients_;
};

}  // namespace qv::bench
