// Test helpers for transports: a scripted TCP peer on 127.0.0.1 that keeps a
// journal of every byte it received, a child process runner, a free port.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/transport.hpp"

extern char** environ;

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

// A child process in a process group of its own, ended with that group.
// With `capture_stdout`, its standard output can be read line by line.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv, bool capture_stdout = false) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int pipe_fds[2] = {-1, -1};
        if (capture_stdout && ::pipe2(pipe_fds, O_CLOEXEC) == 0) {
            posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
            out_fd_ = pipe_fds[0];
        }
        if (posix_spawn(&pid_, args[0], &actions, &attr, args.data(), environ) != 0) pid_ = -1;
        if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    ~ChildProcess() {
        stop();
        if (out_fd_ >= 0) ::close(out_fd_);
    }
    bool running() const { return pid_ > 0; }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // One line of standard output without its LF; empty on time-out or end.
    std::string read_line(std::chrono::milliseconds timeout) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (out_fd_ >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{out_fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return {};
            char c;
            if (::read(out_fd_, &c, 1) != 1) return {};
            if (c == '\n') return line;
            line.push_back(c);
        }
        return line;
    }

private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
};

inline bool wait_for_port(std::uint16_t port, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (ok) return true;
        ::usleep(20000);
    }
    return false;
}

inline bool peers_required() {
    const char* v = std::getenv("QUIVENLY_TEST_REQUIRE_PEERS");
    return v && std::string(v) == "1";
}

}  // namespace qv::testing
