// SSH agent client (draft-miller-ssh-agent: REQUEST_IDENTITIES only).
#include "ssh/ssh_agent.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <libssh/libssh.h>

#include "ssh/auth_texts.hpp"
#include "ssh/ssh_auth.hpp"
#include "base/byte_fields.hpp"

namespace qv::ssh {

namespace {

constexpr unsigned char kRequestIdentities = 11;
constexpr unsigned char kIdentitiesAnswer = 12;
constexpr unsigned char kFailure = 5;
// The agent protocol's own bound on a message.
constexpr std::uint32_t kMaxAnswer = 256 * 1024;

using Clock = std::chrono::steady_clock;

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

AgentListing listing(AgentListing::Kind kind, std::string detail) {
    AgentListing l;
    l.kind = kind;
    l.detail = std::move(detail);
    return l;
}

// Waits for `events` until the deadline; false when it passed.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(left));
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return true;  // the next read or write reports it
    }
}

}  // namespace

std::optional<std::string> agent_socket_path() {
    const char* v = std::getenv("SSH_AUTH_SOCK");
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

AgentListing list_agent_identities(const std::string& path, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) return listing(AgentListing::NoAgent, "the socket path is too long");
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    Fd s{::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    if (s.fd < 0) return listing(AgentListing::Failed, std::strerror(errno));
    if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EAGAIN && errno != EINPROGRESS) return listing(AgentListing::NoAgent, std::strerror(errno));
        if (!wait_for(s.fd, POLLOUT, deadline)) return listing(AgentListing::TimedOut, "connect");
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) return listing(AgentListing::NoAgent, std::strerror(err));
    }
    const unsigned char request[5] = {0, 0, 0, 1, kRequestIdentities};
    std::size_t sent = 0;
    while (sent < sizeof request) {
        const ssize_t n = ::send(s.fd, request + sent, sizeof request - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            if (!wait_for(s.fd, POLLOUT, deadline)) return listing(AgentListing::TimedOut, "request");
            continue;
        }
        return listing(AgentListing::Failed, std::strerror(errno));
    }
    std::string answer;
    std::size_t want = 4;
    while (answer.size() < want) {
        char buf[4096];
        const ssize_t n = ::recv(s.fd, buf, std::min(sizeof buf, want - answer.size()), 0);
        if (n > 0) {
            answer.append(buf, static_cast<std::size_t>(n));
            if (want == 4 && answer.size() == 4) {
                const std::uint32_t len = FieldReader(answer).u32().value_or(0);
                if (len == 0 || len > kMaxAnswer) return listing(AgentListing::Failed, "bad answer length");
                want = 4 + len;
            }
            continue;
        }
        if (n == 0) return listing(AgentListing::Failed, "the agent closed the connection");
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
            if (!wait_for(s.fd, POLLIN, deadline)) return listing(AgentListing::TimedOut, "answer");
            continue;
        }
        return listing(AgentListing::Failed, std::strerror(errno));
    }
    FieldReader r(std::string_view(answer).substr(4));
    auto type = r.bytes(1);
    if (!type || static_cast<unsigned char>((*type)[0]) != kIdentitiesAnswer) {
        const bool refused = type && static_cast<unsigned char>((*type)[0]) == kFailure;
        return listing(AgentListing::Failed, refused ? "the agent refused" : "unexpected answer");
    }
    auto count = r.u32();
    if (!count) return listing(AgentListing::Failed, "truncated answer");
    AgentListing out;
    out.kind = AgentListing::Listed;
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto blob = r.string();
        auto comment = r.string();
        if (!blob || !comment) return listing(AgentListing::Failed, "truncated identity");
        out.identities.push_back({std::string(*blob), std::string(*comment)});
    }
    return out;
}

AgentListing list_env_agent_identities(std::chrono::milliseconds limit) {
    const auto path = agent_socket_path();
    if (!path) return listing(AgentListing::NoAgent, std::string(texts::kNoAgent));
    return list_agent_identities(*path, limit);
}

AuthStep agent_identities(ssh_session session, const std::string& user, std::chrono::milliseconds limit) {
    const auto path = agent_socket_path();
    if (!path) return AuthStep::of(AuthStep::NothingTried);
    const AgentListing found = list_agent_identities(*path, limit);
    if (found.kind != AgentListing::Listed || found.identities.empty()) return AuthStep::of(AuthStep::NothingTried);
    // libssh talks to the same socket we just asked.
    ssh_options_set(session, SSH_OPTIONS_IDENTITY_AGENT, path->c_str());
    const int rc = run_auth_call(session, [&] { return ssh_userauth_agent(session, user.empty() ? nullptr : user.c_str()); });
    switch (rc) {
        case SSH_AUTH_SUCCESS: return AuthStep::of(AuthStep::SignedIn);
        case SSH_AUTH_PARTIAL: return AuthStep::of(AuthStep::Partial);
        default: return AuthStep::of(AuthStep::Refused, 0);
    }
}

}  // namespace qv::ssh
