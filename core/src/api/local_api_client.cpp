// The blocking local-API client: address checks, one request, the answer.
#include "api/local_api_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/text.hpp"

namespace qv::api {

namespace {

// Digits with one optional leading "+", at most `max`.
std::optional<std::uint32_t> parse_decimal(std::string_view s, std::uint32_t max) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || v > max) return std::nullopt;
    return v;
}

Error os_error(int err) {
    std::string code;
    if (err == ECONNREFUSED) code = kRefusedCode;
    if (err == EAGAIN || err == EWOULDBLOCK || err == ETIMEDOUT) code = kTimedOutCode;
    return make_error(fmt::format("{} (os error {})", std::strerror(err), err), std::move(code));
}

class Socket {
public:
    Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

Status connect_within(int fd, std::uint16_t port, std::chrono::milliseconds limit) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (errno != EINPROGRESS) return os_error(errno);
        pollfd p{fd, POLLOUT, 0};
        int n;
        do {
            n = ::poll(&p, 1, static_cast<int>(limit.count()));
        } while (n < 0 && errno == EINTR);
        if (n == 0) return os_error(ETIMEDOUT);
        if (n < 0) return os_error(errno);
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) return os_error(err);
    }
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return {};
}

void set_timeout(int fd, int option, std::chrono::milliseconds t) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(t.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

}  // namespace

Result<ApiEndpoint> check_mcp_api_address(const Settings& settings, const std::optional<std::string>& token_var,
                                          const std::optional<std::string>& port_var,
                                          const std::optional<std::string>& host_var) {
    if (host_var) {
        const std::string_view host = ascii_trim(*host_var);
        if (!host.empty() && host != "127.0.0.1" && host != "localhost" && host != "::1")
            return make_error(fmt::format("Quivenly MCP only connects to 127.0.0.1, not {}.", host));
    }
    ApiEndpoint out;
    out.port = settings.apiPort;
    if (port_var && !ascii_trim(*port_var).empty()) {
        const std::string_view text = ascii_trim(*port_var);
        const auto port = parse_decimal(text, 65535);
        if (!port) return make_error(fmt::format("QUIVENLY_API_PORT \u201c{}\u201d is not a port.", text));
        out.port = static_cast<std::uint16_t>(*port);
    }
    if (out.port == 0) return make_error("The API port is 0. Set QUIVENLY_API_PORT or the port in Settings.");
    if (token_var && !ascii_trim(*token_var).empty()) {
        out.token = std::string(ascii_trim(*token_var));
    } else {
        out.token = std::string(ascii_trim(settings.apiToken));
    }
    out.api_enabled = settings.apiEnabled;
    return out;
}

Result<ApiResponse> local_api_request(std::uint16_t port, std::string_view token, std::string_view method,
                                      std::string_view path, std::string_view body, const ApiTimeouts& limits) {
    Socket s;
    if (s.fd() < 0) return os_error(errno);
    if (auto st = connect_within(s.fd(), port, limits.connect); !st.ok()) return st.take_error();
    set_timeout(s.fd(), SO_RCVTIMEO, limits.read);
    set_timeout(s.fd(), SO_SNDTIMEO, limits.write);

    std::string request = fmt::format(
        "{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
        method, path, token, body.size());
    request.append(body);
    for (std::string_view rest = request; !rest.empty();) {
        const ssize_t n = ::send(s.fd(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }

    std::string answer;
    char chunk[8192];
    for (;;) {
        const ssize_t n = ::recv(s.fd(), chunk, sizeof chunk, 0);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            Error e = os_error(err);
            if (err == EAGAIN || err == EWOULDBLOCK) e.code = kNoAnswerCode;
            return e;
        }
        answer.append(chunk, static_cast<std::size_t>(n));
    }
    return parse_api_response(answer);
}

StreamRead read_api_stream(std::uint16_t port, std::string_view token, std::string_view path,
                           const StreamLimits& limits) {
    StreamRead out;
    Socket s;
    if (s.fd() < 0) {
        out.failure = os_error(errno);
        return out;
    }
    if (auto st = connect_within(s.fd(), port, limits.connect); !st.ok()) {
        out.failure = st.take_error();
        return out;
    }
    set_timeout(s.fd(), SO_SNDTIMEO, limits.write);
    const std::string request = fmt::format(
        "GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {}\r\nConnection: close\r\n\r\n", path, token);
    for (std::string_view rest = request; !rest.empty();) {
        const ssize_t n = ::send(s.fd(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            out.failure = os_error(errno);
            out.reached = true;
            return out;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    const auto deadline = std::chrono::steady_clock::now() + limits.window;
    std::string chunk(limits.chunk, '\0');
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // Each wait ends at the window's end too, so the whole read stays
        // within the window rather than a read time-out past it.
        pollfd p{s.fd(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min(left, limits.read).count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) break;
        if (ready < 0) {
            if (out.bytes.empty()) out.failure = os_error(errno);
            break;
        }
        const ssize_t n = ::recv(s.fd(), chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            if (out.bytes.empty()) out.failure = os_error(errno);
            break;
        }
        out.bytes.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return out;
}

Result<ApiResponse> parse_api_response(std::string_view bytes) {
    const std::string text = json::is_valid_utf8(bytes) ? std::string(bytes) : json::to_valid_utf8(bytes);
    const std::string_view all = text;
    const auto split = all.find("\r\n\r\n");
    const std::string_view head = split == std::string_view::npos ? all : all.substr(0, split);
    std::string_view first_line = head.substr(0, head.find('\n'));

    // The second word of the status line, words split at white space.
    auto next_word = [](std::string_view& s) {
        const auto b = s.find_first_not_of(" \t\r\n\v\f");
        if (b == std::string_view::npos) {
            s = {};
            return std::string_view{};
        }
        s.remove_prefix(b);
        const auto e = s.find_first_of(" \t\r\n\v\f");
        const std::string_view w = s.substr(0, e);
        s.remove_prefix(e == std::string_view::npos ? s.size() : e);
        return w;
    };
    next_word(first_line);
    const auto status = parse_decimal(next_word(first_line), 65535);
    if (!status || *status == 0) return make_error(std::string(kNotHttp));
    ApiResponse out;
    out.status = static_cast<std::uint16_t>(*status);
    if (split != std::string_view::npos) out.body = std::string(all.substr(split + 4));
    return out;
}

std::string percent_encode_segment(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

}  // namespace qv::api
