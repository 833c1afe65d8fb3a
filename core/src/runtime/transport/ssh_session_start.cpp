// The SSH side of a session start.
#include "runtime/transport/ssh_session_start.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "store/store.hpp"
#include "base/text.hpp"
#include "runtime/session/terminal_text.hpp"
#include "ssh/host_key_check.hpp"
#include "ssh/host_key_policy.hpp"
#include "sources/ssh_config.hpp"
#include "ssh/ssh_forward.hpp"
#include "ssh/ssh_jump.hpp"
#include "ssh/ssh_known.hpp"
#include "ssh/ssh_open_deadline.hpp"

namespace qv::runtime {

namespace ssh_start_texts {
std::string serial_port_host(std::string_view host) {
    return fmt::format("{} is a serial port. Switch the protocol to Serial.", host);
}
}  // namespace ssh_start_texts

namespace {

Result<ssh::SshTargetNames> names_from_config(const ConnectRequest& p) {
    const ResolvedSshTarget r = resolve_ssh_config_for_host(p);
    ssh::SshTargetNames t;
    t.host = r.host;
    t.port = r.port;
    t.user = r.user;
    t.identity_files = r.identity_files;
    t.explicit_key = r.explicit_key;
    t.jump_hosts = r.jump_hosts;
    return t;
}

// Host-key check and sign-in hooks for one endpoint under the profile's policy.
void attach_host_key_hooks(const SshStartContext& context, const ConnectRequest& profile, ssh::SshConnectOptions& o,
                           const std::string& host, std::uint16_t port) {
    if (context.verify_host_key) {
        o.verify_host_key = context.verify_host_key;
        return;
    }
    auto store = std::make_shared<const store::ConfigStore>(
        context.config_dir.empty() ? store::default_config_dir() : context.config_dir);
    ssh::HostKeyContext key_context = ssh::host_key_context_for(profile, host, port, store);
    o.known_host_key_types = ssh::known_host_key_types(key_context.openssh_files, key_context.host_names, port);
    // A route that may ask nobody turns a question into the refusal at once.
    if (context.route.mode == ssh::QuestionRoute::Mode::CommandLineNoAsk) key_context.no_prompt = true;
    auto gate = std::make_shared<ssh::HostKeyGate>(std::move(key_context));
    auto hooks = ssh::host_key_hooks(gate, context.route);
    o.verify_host_key = std::move(hooks.verify);
    o.on_signed_in = std::move(hooks.on_signed_in);
}

// Each hop gets its own alias lookup (name, port, user, keys); pins given
// for the target never vouch for a hop.
Result<std::unique_ptr<ssh::JumpChain>> open_jump_chain(const SshStartContext& context, const ConnectRequest& profile,
                                                        const ssh::SshTargetNames& target) {
    std::vector<ssh::SshConnectOptions> hops;
    for (const auto& spec : target.jump_hosts) {
        ConnectRequest hop = profile;
        hop.host = spec.host;
        hop.port = spec.port.value_or(0);
        hop.username = spec.user.value_or("");
        hop.keyPath.clear();
        hop.password.clear();
        hop.hostKeys.clear();
        hop.proxyJumps.clear();
        ResolvedSshTarget r = resolve_ssh_config_for_host(hop);
        ssh::SshTargetNames names;
        names.host = r.host;
        names.port = r.port;
        names.user = r.user.empty() ? target.user : r.user;
        names.identity_files = r.identity_files;
        ssh::SshConnectOptions o = ssh::ssh_connect_options(hop, context.settings, names);
        attach_host_key_hooks(context, hop, o, names.host, names.port);
        o.prompter = context.prompter;
        o.cancel = context.cancel;
        o.log_line = context.log_line;
        hops.push_back(std::move(o));
    }
    return ssh::JumpChain::open(std::move(hops), target.host, target.port);
}

}  // namespace

SshTimeLimits ssh_time_limits(std::uint32_t t) {
    return {std::chrono::seconds(ssh::effective_connect_timeout(t)), ssh::overall_open_budget(t)};
}

Result<std::unique_ptr<SshTransport>> ssh_session_start(const SshStartContext& context, const ConnectRequest& profile) {
    auto names = context.resolve_target ? context.resolve_target(profile) : names_from_config(profile);
    if (!names.ok()) return names.take_error();
    // Both checks come before any connection attempt.
    if (serial_device_path_rule(names->host)) return make_error(ssh_start_texts::serial_port_host(names->host));
    if (trim_unicode(names->user).empty()) return make_error(std::string(ssh_start_texts::kNeedsUser));
    auto terminal = default_terminal_type(profile.terminalType, context.settings.terminalType);
    if (!terminal.ok()) return terminal.take_error();

    ssh::SshConnectOptions o = ssh::ssh_connect_options(profile, context.settings, *names);
    o.terminal_type = *terminal;
    o.cols = std::max<std::uint16_t>(profile.cols, 1);
    o.rows = std::max<std::uint16_t>(profile.rows, 1);
    o.keepalive_clock = context.clock;
    attach_host_key_hooks(context, profile, o, names->host, names->port);
    std::unique_ptr<ssh::JumpChain> chain;
    if (!names->jump_hosts.empty()) {
        auto opened = open_jump_chain(context, profile, *names);
        if (!opened.ok()) return opened.take_error();
        chain = std::move(*opened);
        o.transport_fd = chain->take_transport();
    }
    o.prompter = context.prompter;
    o.cancel = context.cancel;
    o.log_line = context.log_line;
    const std::string terminal_type = o.terminal_type;
    const std::uint16_t cols = o.cols, rows = o.rows;
    auto connection = ssh::SshConnection::open(std::move(o));
    if (!connection.ok()) return connection.take_error();
    if (context.notice) {
        if (const auto& n = (*connection)->legacy_notice()) context.notice(*n);
    }
    auto transport = std::make_unique<SshTransport>(std::move(*connection));
    transport->set_terminal(terminal_type, cols, rows);
    if (chain) transport->attach_jump_chain(std::move(chain));
    if (!profile.localForwards.empty() || !profile.remoteForwards.empty() || profile.dynamicPort != 0 ||
        profile.agentForward) {
        ssh::ForwardSetup setup;
        setup.local_forwards = profile.localForwards;
        setup.remote_forwards = profile.remoteForwards;
        setup.dynamic_port = profile.dynamicPort;
        setup.opened_from_outside = context.opened_from_outside;
        setup.log_line = context.log_line;
        auto forwards = ssh::ForwardSet::start(transport->connection().library_session(), std::move(setup));
        // The set undid its own listeners; the shell goes with the transport.
        if (!forwards.ok()) return forwards.take_error();
        // The agent the session forwards is the one this program signs in
        // with: each channel the server opens for it is joined to its socket.
        if (profile.agentForward) {
            ssh::ForwardSet* set = forwards->get();
            transport->connection().serve_agent_channels([set](ssh_session) { return set->open_agent_channel(); });
        }
        transport->attach_forwards(std::move(*forwards));
    }
    return transport;
}

bool ssh_retry_wanted(const ConnectRequest& profile, std::string_view error_text) {
    const ssh::HostKeyPolicy policy = ssh::host_key_policy_of(profile);
    if (policy != ssh::HostKeyPolicy::AcceptNew && policy != ssh::HostKeyPolicy::AcceptAny) return false;
    const std::string t = ascii_lower(error_text);
    static constexpr std::array<std::string_view, 6> kRejected{
        "verification code", "rejected that password", "rejected your key", "authorized_keys",
        "authentication likely failed", "not sent again"};
    static constexpr std::array<std::string_view, 4> kNoCredential{"ssh_auth_sock", "no password, private key",
                                                                   "ssh-agent", "identityfile"};
    for (auto n : kRejected)
        if (t.find(n) != std::string::npos) return false;
    return std::any_of(kNoCredential.begin(), kNoCredential.end(),
                       [&](std::string_view n) { return t.find(n) != std::string::npos; });
}

Result<std::unique_ptr<SshTransport>> open_ssh_with_retry(const SshStartContext& context, const ConnectRequest& profile) {
    auto first = ssh_session_start(context, profile);
    if (first.ok() || !ssh_retry_wanted(profile, first.error().message)) return first;
    if (context.cancel != nullptr && context.cancel->load()) return first;
    return ssh_session_start(context, profile);
}

}  // namespace qv::runtime
