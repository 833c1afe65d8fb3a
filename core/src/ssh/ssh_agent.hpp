// The SSH agent at SSH_AUTH_SOCK: our own small client asks it for its
// identities within a time bound (a silent or wedged agent socket must not
// stall a sign-in); signing itself then goes through libssh's agent auth.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ssh/auth_step.hpp"

typedef struct ssh_session_struct* ssh_session;

namespace qv::ssh {

struct AgentIdentity {
    std::string key_blob;  // public key, wire form
    std::string comment;
};

struct AgentListing {
    enum Kind : std::uint8_t { Listed, NoAgent, TimedOut, Failed } kind = NoAgent;
    std::vector<AgentIdentity> identities;
    std::string detail;  // for the log: why there is no listing
};

// SSH_AUTH_SOCK when set and not empty.
std::optional<std::string> agent_socket_path();

// REQUEST_IDENTITIES on the agent socket at `path`, all of it (connect,
// request, answer) within `limit`.
AgentListing list_agent_identities(const std::string& path, std::chrono::milliseconds limit);

// The same on the socket SSH_AUTH_SOCK names; without one, NoAgent with the
// detail "ssh-agent is not available." (for the log, never shown).
AgentListing list_env_agent_identities(std::chrono::milliseconds limit);

// The agent step of sign-in: signed in, partially signed in, refused (at
// least one identity offered), or nothing tried (no agent, no identities,
// or no answer within `limit`). `limit` bounds finding the agent and its
// identities; libssh then offers each identity in the agent's order.
AuthStep agent_identities(ssh_session session, const std::string& user, std::chrono::milliseconds limit);

}  // namespace qv::ssh
