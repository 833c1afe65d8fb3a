#include "ssh/ssh_jump.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libssh/libssh.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "net/connect_failure.hpp"

namespace qv::ssh {

std::string jump_refused_text(std::string_view error) {
    return fmt::format("The jump host refused the connection: {}", error);
}
std::string jump_no_method_sentence(std::string_view host) {
    return fmt::format("Could not sign in to the jump host {}. Check its User, IdentityFile, and ssh-agent.", host);
}
std::string jump_sign_in_failed_text(std::string_view host, std::string_view error) {
    return fmt::format("Could not sign in to the jump host {}: {}", host, error);
}
std::string jump_tunnel_failed_text(std::string_view host, std::uint16_t port, std::string_view error) {
    return fmt::format("The jump host could not open a tunnel to {}:{} ({}).", host, port, error);
}
std::string jump_unreachable_text(std::string_view host, std::uint16_t port, std::string_view error) {
    return fmt::format("Could not reach the jump host {}:{} ({}).", host, port, error);
}

namespace {

constexpr std::size_t kBufferCap = 256 * 1024;

// A blocking TCP connect bounded by `timeout_s`; the error is the system's text.
Result<int> connect_hop(const std::string& host, std::uint16_t port, std::uint32_t timeout_s) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int gai = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
    if (gai != 0) return make_error(std::string(::gai_strerror(gai)));
    int last = ECONNREFUSED;
    int out = -1;
    for (addrinfo* ai = res; ai != nullptr && out < 0; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) {
            last = errno;
            continue;
        }
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                last = errno;
                ::close(fd);
                continue;
            }
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, static_cast<int>(timeout_s * 1000)) <= 0) {
                last = ETIMEDOUT;
                ::close(fd);
                continue;
            }
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) {
                last = err;
                ::close(fd);
                continue;
            }
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) & ~O_NONBLOCK);
        out = fd;
    }
    ::freeaddrinfo(res);
    if (out < 0) return make_error(std::string(std::strerror(last)));
    return out;
}

// A hop's open failure in the words the person sees.
Error hop_failure(Error e, const std::string& host) {
    if (e.code == "hostkey" || e.code == "connect_timeout" || e.code == "cancelled") return e;
    if (e.code == "auth") {
        const auto& m = e.message;
        if (m.find("jump host") != std::string::npos || m.find("ssh-agent") != std::string::npos ||
            m.find("authorized_keys") != std::string::npos)
            return e;
        e.message = jump_sign_in_failed_text(host, m);
        return e;
    }
    e.message = jump_refused_text(e.message);
    // The sentence now says the jump host refused: a code that named the
    // hop's own class (timed out, no such name) names that one instead.
    if (net::connect_error_kind_of_code(e.code)) e.code = "refused";
    return e;
}

}  // namespace

struct JumpChain::Hop {
    std::thread thread;
    std::atomic<bool> stop{false};
};

namespace {

// Runs on the hop's own thread: signs in, opens the tunnel, hands the far
// end of the socketpair out through `ready`, then copies until stopped or
// either side ends.
void run_hop(SshConnectOptions o, std::string next_host, std::uint16_t next_port, std::promise<Result<int>> ready,
             const std::atomic<bool>& stop) {
    const std::string host = o.host;
    o.open_shell = false;
    o.want_pty = false;
    o.password.clear();
    o.no_method_sentence = jump_no_method_sentence(host);
    auto conn = SshConnection::open(std::move(o));
    if (!conn.ok()) {
        ready.set_value(hop_failure(conn.error(), host));
        return;
    }
    ssh_session s = (*conn)->library_session();
    ssh_channel ch = ssh_channel_new(s);
    if (ch == nullptr || ssh_channel_open_forward(ch, next_host.c_str(), next_port, "127.0.0.1", 0) != SSH_OK) {
        std::string why = ssh_get_error(s);
        if (ch != nullptr) ssh_channel_free(ch);
        ready.set_value(make_error(jump_tunnel_failed_text(next_host, next_port, why)));
        return;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        ssh_channel_free(ch);
        ready.set_value(make_error(fmt::format("Could not make a local tunnel ({}).", std::strerror(errno))));
        return;
    }
    const int mine = pair[0];
    ::fcntl(mine, F_SETFL, ::fcntl(mine, F_GETFL, 0) | O_NONBLOCK);
    ready.set_value(pair[1]);

    std::string to_chan, to_sock;
    bool sock_ended = false;
    char buf[65536];
    while (!stop.load()) {
        pollfd fds[2] = {{(*conn)->fd(), POLLIN, 0}, {mine, 0, 0}};
        if (!sock_ended && to_chan.size() < kBufferCap) fds[1].events |= POLLIN;
        if (!to_sock.empty()) fds[1].events |= POLLOUT;
        bool busy = ssh_channel_poll(ch, 0) > 0 || (!to_chan.empty() && ssh_channel_window_size(ch) > 0);
        ::poll(fds, 2, busy ? 0 : 20);
        while (!sock_ended && to_chan.size() < kBufferCap) {
            ssize_t n = ::recv(mine, buf, sizeof buf, 0);
            if (n > 0) {
                to_chan.append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                sock_ended = true;
            } else {
                break;
            }
        }
        bool failed = false;
        while (!to_chan.empty()) {
            std::uint32_t window = ssh_channel_window_size(ch);
            if (window == 0) break;
            auto n = static_cast<std::uint32_t>(std::min<std::size_t>({to_chan.size(), window, 32768}));
            int w = ssh_channel_write(ch, to_chan.data(), n);
            if (w == SSH_ERROR) {
                failed = true;
                break;
            }
            if (w <= 0) break;
            to_chan.erase(0, static_cast<std::size_t>(w));
        }
        while (to_sock.size() < kBufferCap) {
            int n = ssh_channel_read_nonblocking(ch, buf, sizeof buf, 0);
            if (n > 0) {
                to_sock.append(buf, static_cast<std::size_t>(n));
            } else {
                if (n == SSH_ERROR) failed = true;
                break;
            }
        }
        while (!to_sock.empty()) {
            ssize_t n = ::send(mine, to_sock.data(), to_sock.size(), MSG_NOSIGNAL);
            if (n > 0) {
                to_sock.erase(0, static_cast<std::size_t>(n));
            } else {
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) failed = true;
                break;
            }
        }
        bool chan_ended = (ssh_channel_is_eof(ch) || ssh_channel_is_closed(ch)) && ssh_channel_poll(ch, 0) <= 0;
        if (failed || (chan_ended && to_sock.empty()) || (sock_ended && to_chan.empty())) break;
    }
    ::close(mine);
    if (ssh_channel_is_open(ch)) {
        ssh_channel_send_eof(ch);
        ssh_channel_close(ch);
    }
    ssh_channel_free(ch);
    (*conn)->close();
}

}  // namespace

Result<std::unique_ptr<JumpChain>> JumpChain::open(std::vector<SshConnectOptions> hops, const std::string& target_host,
                                                   std::uint16_t target_port) {
    std::unique_ptr<JumpChain> chain(new JumpChain());
    int transport = -1;
    for (std::size_t i = 0; i < hops.size(); ++i) {
        SshConnectOptions o = std::move(hops[i]);
        if (i == 0) {
            auto fd = connect_hop(o.host, o.port, o.connect_timeout_s == 0 ? 12 : std::min(o.connect_timeout_s, 120u));
            if (!fd.ok()) return make_error(jump_unreachable_text(o.host, o.port, fd.error().message));
            transport = *fd;
        }
        o.transport_fd = std::exchange(transport, -1);
        const bool last = i + 1 == hops.size();
        std::string next_host = last ? target_host : hops[i + 1].host;
        std::uint16_t next_port = last ? target_port : hops[i + 1].port;
        auto hop = std::make_unique<Hop>();
        std::promise<Result<int>> ready;
        auto got = ready.get_future();
        hop->thread = std::thread([o = std::move(o), next_host, next_port, ready = std::move(ready), h = hop.get()]() mutable {
            run_hop(std::move(o), std::move(next_host), next_port, std::move(ready), h->stop);
        });
        auto r = got.get();
        chain->hops_.push_back(std::move(hop));
        if (!r.ok()) return r.error();
        transport = *r;
    }
    chain->transport_ = transport;
    return chain;
}

JumpChain::~JumpChain() { close(); }

int JumpChain::take_transport() { return std::exchange(transport_, -1); }

void JumpChain::close() {
    if (transport_ >= 0) ::close(std::exchange(transport_, -1));
    // The last hop first: each tunnel ends before the hop under it goes.
    for (auto it = hops_.rbegin(); it != hops_.rend(); ++it) {
        (*it)->stop = true;
        if ((*it)->thread.joinable()) (*it)->thread.join();
    }
    hops_.clear();
}

}  // namespace qv::ssh
