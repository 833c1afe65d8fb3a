// Test helpers for transports: a scripted TCP peer on 127.0.0.1 that keeps a
// journal of every byte it received, a free port, reading a transport.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "runtime/transport/transport.hpp"

namespace qv::testing {

inline std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Listens when built; accept() takes the one connection a test makes.
class LoopbackPeer {
public:
    LoopbackPeer() {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 4) != 0)
            throw std::runtime_error("listen failed");
        socklen_t len = sizeof a;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~LoopbackPeer() {
        if (fd_ >= 0) ::close(fd_);
        ::close(listen_fd_);
    }
    std::uint16_t port() const { return port_; }

    bool accept(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return false;
        fd_ = ::accept(listen_fd_, nullptr, nullptr);
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return fd_ >= 0;
    }

    void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    // Reads until `want` bytes came or nothing arrived for `quiet`.
    std::string read(std::size_t want = SIZE_MAX, std::chrono::milliseconds quiet = std::chrono::milliseconds(300)) {
        std::string got;
        while (got.size() < want) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(quiet.count())) != 1) break;
            char buf[4096];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                eof_ = true;
                break;
            }
            got.append(buf, static_cast<std::size_t>(n));
        }
        journal += got;
        return got;
    }
    bool saw_eof() const { return eof_; }
    void close() {
        ::close(fd_);
        fd_ = -1;
    }

    std::string journal;  // every byte received, in order

private:
    int listen_fd_ = -1;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    bool eof_ = false;
};

// Waits for the transport to become readable and reads once.
inline runtime::Received pump(runtime::SessionTransport& t, std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
    pollfd p{t.wait_fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return {};
    return t.receive();
}

// Reads from the transport until `needle` shows in the data or the time is up.
inline std::string read_until(runtime::SessionTransport& t, const std::string& needle,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::string all;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (all.find(needle) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        auto r = pump(t, left);
        all += r.data;
        if (r.closed) break;
    }
    return all;
}

}  // namespace qv::testing
