// From a profile and the settings to the options of one SSH connection: the
// terminal, link keepalive, Legacy Device, deadlines and credentials. The
// target names (host, user, identity files) come from the OpenSSH
// configuration lookup, which the caller runs first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/connect_request.hpp"
#include "records/settings.hpp"
#include "sources/ssh_config.hpp"
#include "ssh/ssh_connection.hpp"

namespace qv::ssh {

// What the OpenSSH configuration lookup gives for one profile.
struct SshTargetNames {
    std::string host;
    std::uint16_t port = 22;
    std::string user;
    std::vector<std::string> identity_files;
    bool explicit_key = false;
    std::vector<JumpSpec> jump_hosts;  // in order, the first one dialled first
};

// Whether a terminal is requested: "on", "yes" or "force" ask for one; "off",
// "none" or "no" do not; anything else asks for one in an interactive
// session and otherwise lets the command's first word decide (su, do, sudo,
// login and enable need one).
bool wants_pty_for_command(std::string_view setting, std::string_view command, bool interactive);

// The profile's terminal type, else the settings', else "xterm-256color".
std::string resolved_terminal_type(const ConnectRequest& profile, const Settings& settings);

SshConnectOptions ssh_connect_options(const ConnectRequest& profile, const Settings& settings,
                                      const SshTargetNames& target);

}  // namespace qv::ssh
