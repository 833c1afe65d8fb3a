// The SSH side of a session start.
#include "runtime/ssh_session_start.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "records/store.hpp"
#include "records/text.hpp"
#include "runtime/terminal_text.hpp"
#include "ssh/ssh_open_deadline.hpp"

namespace qv::runtime {

namespace ssh_start_texts {
std::string serial_port_host(std::string_view host) {
    return fmt::format("{} is a serial port. Switch the protocol to Serial.", host);
}
}  // namespace ssh_start_texts

namespace {

ssh::SshTargetNames names_from_profile(const ConnectRequest& p) {
    ssh::SshTargetNames t;
    t.host = std::string(trim_unicode(p.host));
    t.port = p.port;
    t.user = p.username;
    if (!trim_unicode(p.keyPath).empty()) {
        t.identity_files.emplace_back(trim_unicode(p.keyPath));
        t.explicit_key = true;
    }
    return t;
}

// Accepts a key the profile pins or the program's store already holds for
// this endpoint; anything else is refused, never taken on trust.
ssh::HostKeyVerifier pinned_or_stored(const ConnectRequest& profile, std::filesystem::path config_dir) {
    return [pins = profile.hostKeys, dir = std::move(config_dir)](const ssh::HostKeyView& key,
                                                                  ssh::OpenDeadline&) -> Status {
        for (const auto& pin : pins)
            if (trim_unicode(pin) == key.sha256) return {};
        if (!dir.empty()) {
            store::ConfigStore store(dir);
            auto check = store::compare_known_host_key(store, key.endpoint, key.sha256);
            if (check.kind == store::HostKeyCheck::Kind::Same) return {};
            if (check.kind == store::HostKeyCheck::Kind::Changed)
                return make_error(fmt::format("The host key of {} has changed (now {}). The connection was not "
                                              "opened. Check the device before trusting the new key.",
                                              key.endpoint, key.sha256),
                                  "hostkey");
        }
        return make_error(fmt::format("The host key of {} ({}) is not trusted yet. The connection was not opened. "
                                      "Pin it in hostKeys or trust it first.",
                                      key.endpoint, key.sha256),
                          "hostkey");
    };
}

enum class RetryPolicy { CliFallback, AcceptNew, Prompt, Default, Refuse };

RetryPolicy retry_policy_of(const ConnectRequest& p) {
    const std::string t = ascii_lower(trim_unicode(p.hostKeyPolicy));
    if (t == "accept-new" || t == "tofu" || t == "trust") return RetryPolicy::AcceptNew;
    if (t == "ask" || t == "prompt") return RetryPolicy::Prompt;
    if (t == "refuse" || t == "strict") return RetryPolicy::Refuse;
    return p.cliMode ? RetryPolicy::CliFallback : RetryPolicy::Default;
}

}  // namespace

SshTimeLimits ssh_time_limits(std::uint32_t t) {
    return {std::chrono::seconds(ssh::effective_connect_timeout(t)), ssh::overall_open_budget(t)};
}

Result<std::unique_ptr<SshTransport>> ssh_session_start(const SshStartContext& context, const ConnectRequest& profile) {
    auto names = context.resolve_target ? context.resolve_target(profile) : Result<ssh::SshTargetNames>(names_from_profile(profile));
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
    o.verify_host_key = context.verify_host_key ? context.verify_host_key : pinned_or_stored(profile, context.config_dir);
    o.prompter = context.prompter;
    o.cancel = context.cancel;
    o.log_line = context.log_line;
    auto connection = ssh::SshConnection::open(std::move(o));
    if (!connection.ok()) return connection.take_error();
    if (context.notice) {
        if (const auto& n = (*connection)->legacy_notice()) context.notice(*n);
    }
    return std::make_unique<SshTransport>(std::move(*connection));
}

bool ssh_retry_wanted(const ConnectRequest& profile, std::string_view error_text) {
    const RetryPolicy policy = retry_policy_of(profile);
    const bool allowed =
        policy == RetryPolicy::AcceptNew || (policy == RetryPolicy::CliFallback && profile.acceptChangedHostKey);
    if (!allowed) return false;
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
