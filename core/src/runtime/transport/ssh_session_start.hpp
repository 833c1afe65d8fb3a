// Bringing up the SSH side of a live session: target names, the checks made
// before any packet leaves (serial path, user name, terminal type), the
// connection with its time limits, and the one retry when no credential was
// there to try.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "records/connect_request.hpp"
#include "base/result.hpp"
#include "base/wait_clock.hpp"
#include "records/settings.hpp"
#include "runtime/transport/ssh_transport.hpp"
#include "ssh/ssh_connection.hpp"
#include "ssh/ssh_questions.hpp"
#include "ssh/ssh_session_options.hpp"

namespace qv::runtime {

namespace ssh_start_texts {
inline constexpr std::string_view kNeedsUser =
    "SSH needs a username. Type one, pass --user, or set User for this host in ~/.ssh/config.";
std::string serial_port_host(std::string_view host);  // "{} is a serial port. Switch the protocol to Serial."
}  // namespace ssh_start_texts

struct SshTimeLimits {
    std::chrono::seconds tcp;
    std::chrono::seconds overall;
    bool operator==(const SshTimeLimits&) const = default;
};
// T = connectTimeoutS: 0 gives 12 s and 17 s; up to 114 gives T and T + 5;
// from 115 the overall limit is 120 s; from 120 both are 120 s.
SshTimeLimits ssh_time_limits(std::uint32_t connect_timeout_s);

struct SshStartContext {
    Settings settings;
    // The configuration folder with the program's known-hosts store; empty:
    // the default one.
    std::filesystem::path config_dir;
    // Host, port, user and identity files for the profile. Unset: the
    // OpenSSH client configuration merged with the profile.
    std::function<Result<ssh::SshTargetNames>(const ConnectRequest&)> resolve_target;
    // Who may be asked about a host key (the window, the terminal, nobody).
    ssh::QuestionRoute route;
    // Unset: the host-key policy of the profile (pins, the program's store,
    // OpenSSH's known-hosts files, a question by `route`).
    ssh::HostKeyVerifier verify_host_key;
    ssh::SignInPrompter* prompter = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    // The run loop's clock, for the link keepalive's deadlines; none: the
    // machine's.
    const WaitClock* clock = nullptr;
    // The open came from the local API or MCP: forward listeners stay on loopback.
    bool opened_from_outside = false;
    std::function<void(std::string_view)> log_line;
    // A notice the connection carries (legacy algorithms), for the session's events.
    std::function<void(const std::string&)> notice;
};

Result<std::unique_ptr<SshTransport>> ssh_session_start(const SshStartContext& context, const ConnectRequest& profile);

// Whether a failed first attempt is tried once more: only under accept-new
// (or the command line's fallback with acceptChangedHostKey), and only when
// the text says no credential was there to try and none was rejected.
bool ssh_retry_wanted(const ConnectRequest& profile, std::string_view error_text);

Result<std::unique_ptr<SshTransport>> open_ssh_with_retry(const SshStartContext& context, const ConnectRequest& profile);

}  // namespace qv::runtime
