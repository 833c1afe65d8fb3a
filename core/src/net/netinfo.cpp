// Host check, name resolution and bounded TCP connect.
#include "net/netinfo.hpp"
#include "base/text.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace qv::net {

namespace {

bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

std::string kind_of_errno(int e) {
    switch (e) {
        case ECONNREFUSED: return "refused";
        case ETIMEDOUT: return "timed_out";
        case ENETUNREACH: return "network_unreachable";
        case EHOSTUNREACH: return "host_unreachable";
        case EADDRNOTAVAIL: return "address_not_available";
        case ECONNRESET: return "reset";
        default: return "os";
    }
}

// One attempt: a non-blocking connect, bound to `source` when given, waited
// for until `deadline`.
Result<int> open_tcp_socket(const SocketAddr& target, const SocketAddr* source,
                            std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* cancel,
                            ConnectError& err) {
    int fd = ::socket(target.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    auto fail = [&](int e) -> Error {
        err = ConnectError{std::strerror(e) + fmt::format(" (os error {})", e), kind_of_errno(e), e};
        if (fd >= 0) ::close(fd);
        return make_error(err.message, err.kind);
    };
    if (fd < 0) return fail(errno);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (source) {
        SocketAddr local = *source;
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&local.storage), local.length) != 0) return fail(errno);
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target.storage), target.length) != 0 &&
        !is_connect_in_progress(errno))
        return fail(errno);
    while (true) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            err = ConnectError{"", "timed_out", ETIMEDOUT};
            ::close(fd);
            return make_error("timed out", "timed_out");
        }
        if (cancel && cancel->load()) {
            err = ConnectError{"The connection attempt was cancelled.", "cancelled", ECANCELED};
            ::close(fd);
            return make_error(err.message, err.kind);
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        pollfd p{fd, POLLOUT, 0};
        int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left + 1, cancel ? 50 : left + 1)));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return fail(errno);
        if (r == 0) continue;
        int so_error = 0;
        socklen_t len = sizeof so_error;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
        if (so_error) return fail(so_error);
        return fd;
    }
}

}  // namespace

bool SocketAddr::is_loopback() const {
    if (family() == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (family() == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
    }
    return false;
}

std::string SocketAddr::to_string() const {
    char buf[INET6_ADDRSTRLEN] = {};
    if (family() == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
        inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
        return fmt::format("{}:{}", buf, ntohs(in->sin_port));
    }
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
    return fmt::format("[{}]:{}", buf, ntohs(in6->sin6_port));
}

bool is_valid_target_host(std::string_view host) {
    if (host.empty() || host.size() > 253 || host.front() == '-') return false;
    for (char c : host) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '%' ||
                  c == '-' || c == '.' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::optional<SocketAddr> socket_addr_from_literal(std::string_view host, std::uint16_t port) {
    std::string h(host);
    SocketAddr a;
    sockaddr_in in{};
    if (inet_pton(AF_INET, h.c_str(), &in.sin_addr) == 1) {
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        std::memcpy(&a.storage, &in, sizeof in);
        a.length = sizeof in;
        return a;
    }
    // IPv6, possibly with a zone ("fe80::1%eth0" or "%12").
    std::string zone;
    if (auto pct = h.find('%'); pct != std::string::npos) {
        zone = h.substr(pct + 1);
        h = h.substr(0, pct);
    }
    sockaddr_in6 in6{};
    if (inet_pton(AF_INET6, h.c_str(), &in6.sin6_addr) == 1) {
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        if (!zone.empty()) {
            // A zone is an interface index or an interface name; a name this
            // machine has no interface for makes no address at all, since a
            // scope of 0 would fail every connect with "Invalid argument".
            char* end = nullptr;
            unsigned long idx = std::strtoul(zone.c_str(), &end, 10);
            if (end && *end == '\0' && zone.find_first_not_of("0123456789") == std::string::npos) {
                in6.sin6_scope_id = static_cast<std::uint32_t>(idx);
            } else {
                const unsigned named = ::if_nametoindex(zone.c_str());
                if (named == 0) return std::nullopt;
                in6.sin6_scope_id = named;
            }
        }
        std::memcpy(&a.storage, &in6, sizeof in6);
        a.length = sizeof in6;
        return a;
    }
    return std::nullopt;
}

std::optional<SocketAddr> parse_ip_address(std::string_view ip) { return socket_addr_from_literal(ip, 0); }

const SocketAddr& pick_target_addr(const std::vector<SocketAddr>& addrs, const std::optional<SocketAddr>& source) {
    if (source) {
        for (const auto& a : addrs)
            if (a.family() == source->family()) return a;
    }
    for (const auto& a : addrs)
        if (a.family() == AF_INET) return a;
    return addrs.front();
}

bool is_unusable_source_error(int os_error, std::string_view message) {
    if (os_error == EADDRNOTAVAIL || os_error == ENETUNREACH || os_error == 10049 || os_error == 10051 ||
        os_error == 10065)
        return true;
    std::string l = ascii_lower(message);
    return contains(l, "10049") || contains(l, "address not available") ||
           contains(l, "cannot assign requested address") || contains(l, "network is unreachable");
}

bool is_connect_in_progress(int os_error) {
    return os_error == EINPROGRESS || os_error == EWOULDBLOCK || os_error == EAGAIN || os_error == 10035 ||
           os_error == 10036;
}

std::optional<std::string> host_control_problem(std::string_view host) {
    for (char ch : host) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F)
            return std::string(
                "The host contains a control character (such as a NUL byte or a line break). "
                "Type the host name or address without it.");
    }
    return std::nullopt;
}

Result<ConnectedSocket> connect_tcp(std::string_view host, std::uint16_t port, const std::optional<std::string>& source_ip,
                                    std::chrono::milliseconds timeout, const std::atomic<bool>* cancel,
                                    ConnectError* error_out) {
    ConnectError err;
    auto finish = [&](ConnectError e) -> Error {
        if (error_out) *error_out = e;
        return make_error(e.message, e.kind);
    };

    if (auto problem = host_control_problem(host)) return finish(ConnectError{std::move(*problem), "invalid_host", 0});
    std::vector<SocketAddr> addrs;
    if (auto lit = socket_addr_from_literal(host, port)) {
        addrs.push_back(*lit);
    } else {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_family = AF_UNSPEC;
        addrinfo* res = nullptr;
        std::string h(host);
        std::string p = std::to_string(port);
        int rc = getaddrinfo(h.c_str(), p.c_str(), &hints, &res);
        if (rc != 0) {
            std::string why = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
            return finish({fmt::format("Could not resolve {}: {}", host, why), "resolve", 0});
        }
        for (addrinfo* ai = res; ai; ai = ai->ai_next) {
            SocketAddr a;
            std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
            a.length = ai->ai_addrlen;
            addrs.push_back(a);
        }
        freeaddrinfo(res);
    }
    if (addrs.empty()) return finish({fmt::format("No address found for {}", host), "not_found", 0});

    std::optional<SocketAddr> source;
    if (source_ip && !source_ip->empty()) {
        source = parse_ip_address(*source_ip);
        if (!source) return finish({fmt::format("Source IP \u201c{}\u201d is not a valid address.", *source_ip), "os", 0});
    }
    const SocketAddr& target = pick_target_addr(addrs, source);
    const SocketAddr* bind_to = nullptr;
    if (source && source->is_loopback() == target.is_loopback()) bind_to = &*source;

    auto deadline = std::chrono::steady_clock::now() + timeout;
    auto fd = open_tcp_socket(target, bind_to, deadline, cancel, err);
    if (!fd.ok() && bind_to && err.kind != "timed_out" && err.kind != "cancelled" &&
        is_unusable_source_error(err.os_error, err.message)) {
        fd = open_tcp_socket(target, nullptr, deadline, cancel, err);
    }
    if (!fd.ok()) {
        if (err.kind == "timed_out")
            return finish({fmt::format("Timed out connecting to {}:{}", host, port), "timed_out", ETIMEDOUT});
        return finish(err);
    }
    return ConnectedSocket{*fd, target};
}

Error describe_connect_failure(std::string_view host, std::uint16_t port, const ConnectError& error) {
    std::string l = ascii_lower(error.message);
    if (contains(l, "resolve") || contains(l, "not known") || contains(l, "name or service") ||
        contains(l, "no address") || error.kind == "not_found")
        return make_error(fmt::format("DNS lookup failed for {}. Check the name and that this machine can resolve it. ({})",
                                      host, error.message),
                          "dns");
    if (error.kind == "refused" || contains(l, "refused"))
        return make_error(fmt::format("Connection refused by {}:{}. The host is up but nothing is accepting that port. ({})",
                                      host, port, error.message),
                          "refused");
    if (error.kind == "timed_out" || contains(l, "timed out") || contains(l, "timeout"))
        return make_error(fmt::format("Connection to {}:{} timed out. A firewall may be dropping the packets. ({})", host,
                                      port, error.message),
                          "timed_out");
    if (contains(l, "unreachable") || contains(l, "no route"))
        return make_error(fmt::format("Host unreachable: no route to {}:{}. ({})", host, port, error.message),
                          "unreachable");
    return make_error(fmt::format("Could not connect to {}:{}. {}", host, port, error.message), error.kind);
}

std::string describe_connect_error(std::string_view host, std::uint16_t port, const ConnectError& error) {
    return describe_connect_failure(host, port, error).message;
}

}  // namespace qv::net
