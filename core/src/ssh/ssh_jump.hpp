// Reaching a server through a chain of jump hosts. Each hop is its own
// signed-in SSH connection, owned by its own thread; through it a
// direct-tcpip channel to the next hop (or the target) is bridged to one end
// of a socketpair, which that thread pumps. The other end is the next
// connection's transport (SshConnectOptions::transport_fd).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "ssh/ssh_connection.hpp"

namespace qv::ssh {

class JumpChain {
public:
    // `hops` in order, each with its host, port, user, identity files and
    // host-key check; password, shell and terminal settings are ignored (a
    // hop never gets a password nobody typed). Returns the chain with a
    // transport to target_host:target_port, or the first hop's failure text.
    static Result<std::unique_ptr<JumpChain>> open(std::vector<SshConnectOptions> hops, const std::string& target_host,
                                                   std::uint16_t target_port);

    ~JumpChain();
    JumpChain(const JumpChain&) = delete;
    JumpChain& operator=(const JumpChain&) = delete;

    // The stream to the target; the caller owns it from then on (-1 after
    // the first call).
    int take_transport();
    // Stops every hop: the tunnels end, then the hop connections close.
    void close();
    std::size_t hop_count() const { return hops_.size(); }

    struct Hop;

private:
    JumpChain() = default;
    std::vector<std::unique_ptr<Hop>> hops_;
    int transport_ = -1;
};

// The texts a hop's failures are reported with.
std::string jump_refused_text(std::string_view error);
std::string jump_no_method_sentence(std::string_view host);
std::string jump_sign_in_failed_text(std::string_view host, std::string_view error);
std::string jump_tunnel_failed_text(std::string_view host, std::uint16_t port, std::string_view error);
std::string jump_unreachable_text(std::string_view host, std::uint16_t port, std::string_view error);

}  // namespace qv::ssh
