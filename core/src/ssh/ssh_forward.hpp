// Port forwards of one SSH connection: local listeners carried over
// direct-tcpip channels, a SOCKS5 port, and server-side listeners whose
// connections come back as forwarded-tcpip channels.
//
// Not thread-safe, like the connection it rides on: the thread that owns the
// SshConnection starts the set, adds poll_fds() to its poll set next to the
// connection's fd, calls pump() after every wake-up (and at once again while
// wants_pump() says so), and closes the set before it closes the connection.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

typedef struct ssh_session_struct* ssh_session;
typedef struct ssh_channel_struct* ssh_channel;

namespace qv::ssh {

struct ForwardSetup {
    std::vector<std::string> local_forwards;   // "listen:port:target:port"
    std::uint16_t dynamic_port = 0;            // 0: no SOCKS port
    std::vector<std::string> remote_forwards;  // "listen:port:target:port", the server listens
    // The open came from the local API or MCP, not a person's saved session:
    // listeners must then stay on loopback.
    bool opened_from_outside = false;
    std::size_t max_connections_per_listener = 256;
    std::function<void(std::string_view)> log_line;
};

struct ForwardCounts {
    std::size_t listeners = 0;
    std::size_t connections = 0;
    std::size_t remote_forwards = 0;
};

class ForwardSet {
public:
    // Binds every listener and asks the server for every remote forward, in
    // that order; the first failure undoes what was started and gives its
    // sentence.
    static Result<std::unique_ptr<ForwardSet>> start(ssh_session session, ForwardSetup setup);

    ~ForwardSet();
    ForwardSet(const ForwardSet&) = delete;
    ForwardSet& operator=(const ForwardSet&) = delete;

    // Listener and connection descriptors with the events they wait for.
    void poll_fds(std::vector<pollfd>& out) const;
    // Accepts, copies what can be copied without waiting, takes the server's
    // forwarded connections, and ends finished connections.
    void pump();
    // Data already sits in libssh's buffers or ours, so the owner should not
    // sleep before the next pump().
    bool wants_pump() const;

    // A channel the server opened for the forwarded agent, joined to the
    // local agent's socket (SSH_AUTH_SOCK) and pumped like any forwarded
    // connection; null (the open is refused) when no local agent answers.
    ssh_channel open_agent_channel();

    // Stops every listener, connection and remote forward. Idempotent.
    void close();

    // Bound local ports (local forwards, then the SOCKS port), for tests and logs.
    std::vector<std::uint16_t> local_ports() const;
    ForwardCounts counts() const;

    struct State;

private:
    ForwardSet();
    std::unique_ptr<State> state_;
};

// The sentence for a listener an outside caller asked for on a non-loopback address.
std::string outside_listen_refused_text(std::string_view address, std::uint16_t port);

}  // namespace qv::ssh
