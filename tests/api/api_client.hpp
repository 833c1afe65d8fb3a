// A raw loopback client of the local API for tests: exact bytes out, the
// answer or the event stream read back under a deadline.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"

namespace qv::test {

using namespace std::chrono_literals;

struct Event {
    std::string name;
    json::Value data;
};

// One connection.
class Client {
public:
    explicit Client(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~Client() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    void send(std::string_view s) { ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), (ssize_t)s.size()); }

    // Reads until `done(buffer)` or the connection ends or `limit` passes;
    // false when it did not get there.
    template <class Done>
    bool read_until(Done done, std::chrono::milliseconds limit = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done(buf_)) {
            if (eof_) return false;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char tmp[8192];
            ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
            if (n <= 0) eof_ = true;
            else buf_.append(tmp, static_cast<std::size_t>(n));
        }
        return true;
    }
    bool wait_closed(std::chrono::milliseconds limit = 3s) {
        read_until([&](const std::string&) { return eof_; }, limit);
        return eof_;
    }
    std::string& buffer() { return buf_; }

    // The complete events after the stream's head.
    std::vector<Event> events() {
        std::vector<Event> out;
        std::size_t at = buf_.find("\r\n\r\n");
        if (at == std::string::npos) return out;
        at += 4;
        for (std::size_t end; (end = buf_.find("\n\n", at)) != std::string::npos; at = end + 2) {
            std::string frame = buf_.substr(at, end - at);
            auto nl = frame.find('\n');
            Event e{frame.substr(7, nl - 7), {}};
            auto parsed = json::parse(frame.substr(nl + 7));
            if (parsed.ok()) e.data = *parsed;
            out.push_back(std::move(e));
        }
        return out;
    }
    // Waits until an event satisfies `pred`.
    template <class Pred>
    bool wait_event(Pred pred, std::chrono::milliseconds limit = 5s) {
        return read_until(
            [&](const std::string&) {
                for (const auto& e : events())
                    if (pred(e)) return true;
                return false;
            },
            limit);
    }

private:
    int fd_ = -1;
    std::string buf_;
    bool eof_ = false;
};


// One whole request on a fresh connection; the status and the body.
struct Answer {
    int status = 0;
    std::string body;
    json::Value json() const {
        auto v = json::parse(body);
        return v.ok() ? *v : json::Value();
    }
};
inline Answer request(std::uint16_t port, std::string_view method, std::string_view path, std::string_view token,
                      std::string_view body = "") {
    Client c(port);
    c.send(std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nAuthorization: Bearer " + std::string(token) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body));
    c.wait_closed(30s);
    Answer a;
    const std::string& b = c.buffer();
    if (b.size() >= 12) a.status = std::stoi(b.substr(9, 3));
    if (auto at = b.find("\r\n\r\n"); at != std::string::npos) a.body = b.substr(at + 4);
    return a;
}

}  // namespace qv::test
