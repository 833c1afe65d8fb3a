// Helpers for SSH tests against the throwaway sshd of tests/peers: options
// for a peer, a host-key check against the peer's own fingerprints, and a
// poll loop that drives an open connection until its output shows a text.
#pragma once

#include <poll.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "peers/peer_process.hpp"
#include "ssh/ssh_connection.hpp"

namespace qv::test {

// Accepts exactly the keys the peer printed; anything else is refused.
inline ssh::HostKeyVerifier peer_key_check(const PeerProcess& peer) {
    std::vector<std::string> fps;
    for (const auto& [kind, fp] : peer.info()["fingerprints"].items()) fps.push_back(fp.get<std::string>());
    return [fps](const ssh::HostKeyView& key, ssh::OpenDeadline&) -> Status {
        for (const auto& f : fps)
            if (f == key.sha256) return {};
        return make_error("host key mismatch: " + key.sha256, "hostkey");
    };
}

inline ssh::SshConnectOptions peer_options(const PeerProcess& peer, std::vector<std::string>* log = nullptr) {
    ssh::SshConnectOptions o;
    o.host = peer.host();
    o.port = static_cast<std::uint16_t>(peer.port());
    o.user = peer.str("user");
    o.password = peer.str("password");
    o.verify_host_key = peer_key_check(peer);
    if (log != nullptr) o.log_line = [log](std::string_view l) { log->emplace_back(l); };
    return o;
}

inline std::string read_text_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Drives the connection as a run loop would, until `out` contains `needle`,
// the channel ends or `limit` passes. Returns whether the needle was seen.
inline bool pump_until(ssh::SshConnection& c, std::string& out, const std::string& needle,
                       std::chrono::milliseconds limit = std::chrono::seconds(10), bool* ended = nullptr) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto r = c.read_available();
        if (!r.ok()) return false;
        out += r->data;
        if (out.find(needle) != std::string::npos) return true;
        if (r->ended) {
            if (ended != nullptr) *ended = true;
            return false;
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= until) return false;
        if (auto k = c.next_keepalive(); k && now >= *k) (void)c.keepalive_tick(now);
        pollfd p{c.fd(), POLLIN, 0};
        int wait_ms = 100;
        if (::poll(&p, 1, wait_ms) > 0 && (p.revents & POLLIN)) c.note_server_activity();
    }
}

}  // namespace qv::test
