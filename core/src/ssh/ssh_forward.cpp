#include "ssh/ssh_forward.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <libssh/libssh.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "exec/forward_spec.hpp"
#include "ssh/ssh_agent.hpp"

namespace qv::ssh {

namespace {

// How much we hold per direction before we stop reading that side.
constexpr std::size_t kBufferCap = 256 * 1024;

std::string errno_text(int e) { return std::strerror(e); }

void set_nonblocking(int fd) {
    int fl = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

bool is_loopback(const sockaddr* sa) {
    if (sa->sa_family == AF_INET) {
        auto a = ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
        return (a >> 24) == 127;
    }
    if (sa->sa_family == AF_INET6) {
        const auto* a6 = &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(a6)) return true;
        if (IN6_IS_ADDR_V4MAPPED(a6)) return a6->s6_addr[12] == 127;
    }
    return false;
}

std::uint16_t bound_port(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
    if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return 0;
}

std::uint16_t peer_port(const sockaddr_storage& ss) {
    if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port);
    return 0;
}

struct Bound {
    int fd = -1;
    bool loopback = false;
};

// Binds and listens on the address as written; the error is the system's text.
Result<Bound> bind_listener(const std::string& address, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* res = nullptr;
    std::string service = std::to_string(port);
    int gai = ::getaddrinfo(address.empty() ? nullptr : address.c_str(), service.c_str(), &hints, &res);
    if (gai != 0) return make_error(gai == EAI_SYSTEM ? errno_text(errno) : std::string(::gai_strerror(gai)));
    int last = EADDRNOTAVAIL;
    Bound b;
    for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (fd < 0) {
            last = errno;
            continue;
        }
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, 128) != 0) {
            last = errno;
            ::close(fd);
            continue;
        }
        set_nonblocking(fd);
        b.fd = fd;
        b.loopback = is_loopback(ai->ai_addr);
        break;
    }
    ::freeaddrinfo(res);
    if (b.fd < 0) return make_error(errno_text(last));
    return b;
}

// Whether every address the text stands for is a loopback address.
bool names_loopback_only(const std::string& address) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* res = nullptr;
    if (address.empty() || ::getaddrinfo(address.c_str(), "0", &hints, &res) != 0) return false;
    bool all = res != nullptr;
    for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) all = all && is_loopback(ai->ai_addr);
    ::freeaddrinfo(res);
    return all;
}

// Starts a non-blocking TCP connect to host:port; -1 when no address works.
int start_connect(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0) return -1;
    int out = -1;
    for (addrinfo* ai = res; ai != nullptr && out < 0; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (fd < 0) continue;
        set_nonblocking(fd);
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0 || errno == EINPROGRESS) {
            out = fd;
        } else {
            ::close(fd);
        }
    }
    ::freeaddrinfo(res);
    return out;
}

enum class Kind { Local, Socks };

}  // namespace

struct Listener {
    int fd = -1;
    Kind kind = Kind::Local;
    std::string address;
    std::uint16_t port = 0;
    std::string target_host;
    std::uint16_t target_port = 0;
    std::size_t live = 0;
    bool refused_logged = false;
};

struct Conn {
    enum class Phase { Socks, Connecting, Open };
    int fd = -1;
    ssh_channel channel = nullptr;
    Listener* listener = nullptr;  // null for a server-opened connection
    Phase phase = Phase::Open;
    std::string to_chan;  // bytes from the socket not yet on the channel
    std::string to_sock;  // bytes from the channel not yet on the socket
    bool sock_ended = false;
    bool chan_ended = false;
    bool greeted = false;  // SOCKS greeting answered
    bool dead = false;
};

struct ForwardSet::State {
    ssh_session session = nullptr;
    ForwardSetup setup;
    std::vector<std::unique_ptr<Listener>> listeners;
    std::list<Conn> conns;
    // Server-side listen port to target; a later entry for a port wins.
    std::map<std::uint16_t, std::pair<std::string, std::uint16_t>> remote;
    std::vector<std::pair<std::string, std::uint16_t>> remote_asked;  // to cancel on close
    bool closed = false;

    void log(const std::string& line) const {
        if (setup.log_line) setup.log_line(line);
    }

    ssh_channel open_direct(const std::string& host, std::uint16_t port, std::uint16_t origin_port) {
        ssh_channel ch = ssh_channel_new(session);
        if (ch == nullptr) return nullptr;
        if (ssh_channel_open_forward(ch, host.c_str(), port, "127.0.0.1", origin_port) != SSH_OK) {
            ssh_channel_free(ch);
            return nullptr;
        }
        return ch;
    }

    void accept_on(Listener& l) {
        for (;;) {
            sockaddr_storage ss{};
            socklen_t len = sizeof ss;
            int fd = ::accept(l.fd, reinterpret_cast<sockaddr*>(&ss), &len);
            if (fd < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return;
                // A failing accept ends this listener for the rest of the session.
                log(fmt::format("Stopped forwarding {}:{} ({}).", l.address, l.port, errno_text(errno)));
                ::close(l.fd);
                l.fd = -1;
                return;
            }
            if (l.live >= setup.max_connections_per_listener) {
                // One line per spell at the cap, not one per refused connection.
                if (!l.refused_logged) {
                    log(fmt::format("Refused a connection to {}:{}: {} forwarded connections are already open.",
                                    l.address, l.port, setup.max_connections_per_listener));
                    l.refused_logged = true;
                }
                ::close(fd);
                continue;
            }
            set_nonblocking(fd);
            Conn c;
            c.fd = fd;
            c.listener = &l;
            if (l.kind == Kind::Socks) {
                c.phase = Conn::Phase::Socks;
            } else {
                c.channel = open_direct(l.target_host, l.target_port, peer_port(ss));
                if (c.channel == nullptr) {
                    ::close(fd);
                    continue;
                }
            }
            ++l.live;
            conns.push_back(std::move(c));
        }
    }

    // Reads the SOCKS5 greeting, then the request, from c.to_chan; on a
    // complete request replies and opens the channel.
    void socks_step(Conn& c) {
        auto& in = c.to_chan;
        auto byte = [&in](std::size_t i) { return static_cast<unsigned char>(in[i]); };
        if (!c.greeted) {
            if (in.size() < 2) return;
            if (byte(0) != 5) {
                c.dead = true;
                return;
            }
            std::size_t head = 2 + byte(1);
            if (in.size() < head) return;
            in.erase(0, head);
            // No authentication, whatever the client offered.
            c.to_sock.append("\x05\x00", 2);
            c.greeted = true;
            flush_sock(c);
            if (c.dead) return;
        }
        if (in.size() < 4) return;
        if (byte(0) != 5 || byte(1) != 1) {
            c.dead = true;
            return;
        }
        std::string host;
        std::size_t p = 4;
        unsigned type = byte(3);
        if (type == 1) {
            if (in.size() < p + 4) return;
            host = fmt::format("{}.{}.{}.{}", byte(p), byte(p + 1), byte(p + 2), byte(p + 3));
            p += 4;
        } else if (type == 3) {
            if (in.size() < p + 1) return;
            std::size_t n = byte(p);
            if (in.size() < p + 1 + n) return;
            host = in.substr(p + 1, n);
            p += 1 + n;
            if (!valid_utf8(host)) {
                c.dead = true;
                return;
            }
        } else {
            c.dead = true;
            return;
        }
        if (in.size() < p + 2) return;
        auto port = static_cast<std::uint16_t>(byte(p) << 8 | byte(p + 1));
        in.erase(0, p + 2);
        // The success reply goes out before the channel is asked for.
        c.to_sock.append("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
        flush_sock(c);
        c.phase = Conn::Phase::Open;
        c.channel = open_direct(host, port, 0);
    }

    static bool valid_utf8(const std::string& s) {
        std::size_t i = 0;
        while (i < s.size()) {
            auto b = static_cast<unsigned char>(s[i]);
            std::size_t n = 0;
            if (b < 0x80) n = 0;
            else if ((b >> 5) == 6) n = 1;
            else if ((b >> 4) == 14) n = 2;
            else if ((b >> 3) == 30) n = 3;
            else return false;
            if (i + n >= s.size() && n > 0) return false;
            for (std::size_t k = 1; k <= n; ++k)
                if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
            i += n + 1;
        }
        return true;
    }

    void flush_sock(Conn& c) {
        while (!c.to_sock.empty()) {
            ssize_t n = ::send(c.fd, c.to_sock.data(), c.to_sock.size(), MSG_NOSIGNAL);
            if (n > 0) {
                c.to_sock.erase(0, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
            c.dead = true;
            return;
        }
    }

    void read_sock(Conn& c) {
        char buf[65536];
        while (!c.sock_ended && c.to_chan.size() < kBufferCap) {
            ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
            if (n > 0) {
                c.to_chan.append(buf, static_cast<std::size_t>(n));
            } else if (n == 0) {
                c.sock_ended = true;
            } else {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
                c.dead = true;
                return;
            }
        }
    }

    void pump_conn(Conn& c) {
        if (c.phase == Conn::Phase::Connecting) {
            pollfd p{c.fd, POLLOUT, 0};
            if (::poll(&p, 1, 0) <= 0) return;
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) {
                c.dead = true;
                return;
            }
            c.phase = Conn::Phase::Open;
        }
        read_sock(c);
        if (c.dead) return;
        if (c.phase == Conn::Phase::Socks) {
            socks_step(c);
            if (c.dead) return;
            if (c.phase == Conn::Phase::Socks) {
                flush_sock(c);
                if (c.sock_ended) c.dead = true;
                return;
            }
        }
        if (c.channel == nullptr) {
            // The channel was refused: let the reply out, then close.
            flush_sock(c);
            if (c.to_sock.empty()) c.dead = true;
            return;
        }
        // Socket to channel, never more than the server's window.
        while (!c.to_chan.empty() && ssh_channel_is_open(c.channel)) {
            std::uint32_t window = ssh_channel_window_size(c.channel);
            if (window == 0) break;
            auto n = static_cast<std::uint32_t>(std::min<std::size_t>({c.to_chan.size(), window, 32768}));
            int w = ssh_channel_write(c.channel, c.to_chan.data(), n);
            if (w == SSH_ERROR) {
                c.dead = true;
                return;
            }
            if (w <= 0) break;
            c.to_chan.erase(0, static_cast<std::size_t>(w));
        }
        // Channel to socket.
        char buf[65536];
        while (c.to_sock.size() < kBufferCap) {
            int n = ssh_channel_read_nonblocking(c.channel, buf, sizeof buf, 0);
            if (n > 0) {
                c.to_sock.append(buf, static_cast<std::size_t>(n));
            } else if (n == SSH_ERROR) {
                c.chan_ended = true;
                break;
            } else {
                break;
            }
        }
        flush_sock(c);
        if (c.dead) return;
        if (ssh_channel_is_eof(c.channel) || ssh_channel_is_closed(c.channel)) {
            if (ssh_channel_poll(c.channel, 0) <= 0) c.chan_ended = true;
        }
        // Either side ending ends the connection once what it sent is passed on.
        if (c.chan_ended && c.to_sock.empty()) c.dead = true;
        if (c.sock_ended && c.to_chan.empty()) c.dead = true;
    }

    void accept_remote() {
        for (;;) {
            int dest_port = 0;
            ssh_channel ch = ssh_channel_open_forward_port(session, 0, &dest_port, nullptr, nullptr);
            if (ch == nullptr) return;
            std::uint16_t port = dest_port < 0 || dest_port > 65535 ? 0 : static_cast<std::uint16_t>(dest_port);
            auto it = remote.find(port);
            int fd = it == remote.end() ? -1 : start_connect(it->second.first, it->second.second);
            if (fd < 0) {
                ssh_channel_close(ch);
                ssh_channel_free(ch);
                continue;
            }
            Conn c;
            c.fd = fd;
            c.channel = ch;
            c.phase = Conn::Phase::Connecting;
            conns.push_back(std::move(c));
        }
    }

    void end_conn(Conn& c) {
        if (c.fd >= 0) ::close(std::exchange(c.fd, -1));
        if (c.channel != nullptr) {
            if (ssh_channel_is_open(c.channel)) {
                ssh_channel_send_eof(c.channel);
                ssh_channel_close(c.channel);
            }
            ssh_channel_free(c.channel);
            c.channel = nullptr;
        }
        if (c.listener != nullptr && c.listener->live > 0) {
            if (--c.listener->live < setup.max_connections_per_listener) c.listener->refused_logged = false;
        }
    }

    void close_all() {
        if (closed) return;
        closed = true;
        for (auto& c : conns) end_conn(c);
        conns.clear();
        for (auto& l : listeners)
            if (l->fd >= 0) ::close(std::exchange(l->fd, -1));
        listeners.clear();
        if (session != nullptr && ssh_is_connected(session)) {
            for (const auto& [addr, port] : remote_asked) ssh_channel_cancel_forward(session, addr.c_str(), port);
        }
        remote_asked.clear();
        remote.clear();
    }
};

std::string outside_listen_refused_text(std::string_view address, std::uint16_t port) {
    return fmt::format(
        "A forward opened through the local API or MCP must listen on a loopback address; {}:{} is not one. "
        "Use 127.0.0.1, or save the forward in the session yourself.",
        address, port);
}

ForwardSet::ForwardSet() : state_(std::make_unique<State>()) {}
ForwardSet::~ForwardSet() { close(); }

Result<std::unique_ptr<ForwardSet>> ForwardSet::start(ssh_session session, ForwardSetup setup) {
    std::unique_ptr<ForwardSet> set(new ForwardSet());
    State& s = *set->state_;
    s.session = session;
    s.setup = std::move(setup);
    const bool outside = s.setup.opened_from_outside;

    for (const auto& text : s.setup.local_forwards) {
        auto spec = exec::parse_forward_spec(text, "local");
        if (!spec.ok()) return spec.error();
        if (outside && !names_loopback_only(spec->listen_address))
            return make_error(outside_listen_refused_text(spec->listen_address, spec->listen_port));
        auto b = bind_listener(spec->listen_address, spec->listen_port);
        if (!b.ok())
            return make_error(fmt::format("Could not listen on {}:{} ({}).", spec->listen_address, spec->listen_port,
                                          b.error().message));
        auto l = std::make_unique<Listener>();
        l->fd = b->fd;
        l->kind = Kind::Local;
        l->address = spec->listen_address;
        l->port = bound_port(b->fd);
        l->target_host = spec->target_host;
        l->target_port = spec->target_port;
        s.listeners.push_back(std::move(l));
    }
    if (s.setup.dynamic_port != 0) {
        auto b = bind_listener("127.0.0.1", s.setup.dynamic_port);
        if (!b.ok())
            return make_error(fmt::format("Could not listen for SOCKS on 127.0.0.1:{} ({}).", s.setup.dynamic_port,
                                          b.error().message));
        auto l = std::make_unique<Listener>();
        l->fd = b->fd;
        l->kind = Kind::Socks;
        l->address = "127.0.0.1";
        l->port = bound_port(b->fd);
        s.listeners.push_back(std::move(l));
    }
    for (const auto& text : s.setup.remote_forwards) {
        auto spec = exec::parse_forward_spec(text, "remote");
        if (!spec.ok()) return spec.error();
        if (outside && !names_loopback_only(spec->listen_address))
            return make_error(outside_listen_refused_text(spec->listen_address, spec->listen_port));
        // A second entry for an address and port the server already listens
        // on only re-points the forward: asking again would be refused.
        std::pair<std::string, std::uint16_t> where{spec->listen_address, spec->listen_port};
        bool asked = spec->listen_port != 0 &&
                     std::find(s.remote_asked.begin(), s.remote_asked.end(), where) != s.remote_asked.end();
        int bound = 0;
        if (!asked) {
            int rc = ssh_channel_listen_forward(session, spec->listen_address.c_str(), spec->listen_port, &bound);
            if (rc != SSH_OK)
                return make_error(fmt::format("The server refused the remote forward: {}", ssh_get_error(session)));
            s.remote_asked.push_back(where);
        }
        std::uint16_t key = spec->listen_port != 0 ? spec->listen_port : static_cast<std::uint16_t>(bound);
        s.remote[key] = {spec->target_host, spec->target_port};
    }
    return set;
}

void ForwardSet::poll_fds(std::vector<pollfd>& out) const {
    for (const auto& l : state_->listeners)
        if (l->fd >= 0) out.push_back(pollfd{l->fd, POLLIN, 0});
    for (const auto& c : state_->conns) {
        short ev = 0;
        if (c.phase == Conn::Phase::Connecting || !c.to_sock.empty()) ev |= POLLOUT;
        if (!c.sock_ended && c.to_chan.size() < kBufferCap) ev |= POLLIN;
        if (ev != 0) out.push_back(pollfd{c.fd, ev, 0});
    }
}

ssh_channel ForwardSet::open_agent_channel() {
    State& s = *state_;
    if (s.closed) return nullptr;
    const auto path = agent_socket_path();
    if (!path) return nullptr;
    sockaddr_un addr{};
    if (path->size() >= sizeof addr.sun_path) return nullptr;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path->c_str(), path->size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ssh_channel ch = ssh_channel_new(s.session);
    if (ch == nullptr) {
        ::close(fd);
        return nullptr;
    }
    Conn c;
    c.fd = fd;
    c.channel = ch;
    c.phase = Conn::Phase::Open;
    s.conns.push_back(std::move(c));
    s.log("agent channel served");
    return ch;
}

void ForwardSet::pump() {
    State& s = *state_;
    if (s.closed) return;
    for (auto& l : s.listeners)
        if (l->fd >= 0) s.accept_on(*l);
    if (!s.remote.empty()) s.accept_remote();
    for (auto it = s.conns.begin(); it != s.conns.end();) {
        s.pump_conn(*it);
        if (it->dead) {
            s.end_conn(*it);
            it = s.conns.erase(it);
        } else {
            ++it;
        }
    }
}

bool ForwardSet::wants_pump() const {
    for (const auto& c : state_->conns) {
        if (c.channel == nullptr) continue;
        if (c.to_sock.size() < kBufferCap && ssh_channel_poll(c.channel, 0) > 0) return true;
        if (!c.to_chan.empty() && ssh_channel_window_size(c.channel) > 0) return true;
    }
    return false;
}

void ForwardSet::close() { state_->close_all(); }

std::vector<std::uint16_t> ForwardSet::local_ports() const {
    std::vector<std::uint16_t> out;
    for (const auto& l : state_->listeners) out.push_back(l->port);
    return out;
}

ForwardCounts ForwardSet::counts() const {
    ForwardCounts c;
    for (const auto& l : state_->listeners) c.listeners += l->fd >= 0 ? 1 : 0;
    c.connections = state_->conns.size();
    c.remote_forwards = state_->remote.size();
    return c;
}

}  // namespace qv::ssh
