// Profile and settings into SSH connection options.
#include "ssh/ssh_session_options.hpp"

#include "base/text.hpp"
#include "ssh/ssh_key_auth.hpp"

namespace qv::ssh {

bool wants_pty_for_command(std::string_view setting, std::string_view command, bool interactive) {
    std::string s = ascii_lower(trim_unicode(setting));
    if (s == "on" || s == "yes" || s == "force") return true;
    // "no" reads as plainly as "off"; a profile saying it gets no terminal.
    if (s == "off" || s == "none" || s == "no") return false;
    if (interactive) return true;
    std::string_view c = trim_unicode(command);
    std::string_view word = c.substr(0, std::min(c.find_first_of(" \t"), c.size()));
    if (auto slash = word.rfind('/'); slash != std::string_view::npos) word = word.substr(slash + 1);
    std::string w = ascii_lower(word);
    return w == "su" || w == "do" || w == "sudo" || w == "login" || w == "enable";
}

std::string resolved_terminal_type(const ConnectRequest& profile, const Settings& settings) {
    if (!trim_unicode(profile.terminalType).empty()) return std::string(trim_unicode(profile.terminalType));
    if (!trim_unicode(settings.terminalType).empty()) return std::string(trim_unicode(settings.terminalType));
    return "xterm-256color";
}

SshConnectOptions ssh_connect_options(const ConnectRequest& profile, const Settings& settings,
                                      const SshTargetNames& target) {
    SshConnectOptions o;
    o.host = target.host;
    o.port = target.port;
    o.user = target.user;
    o.identity_files = target.identity_files;
    o.explicit_key = target.explicit_key;
    o.password = profile.password;
    o.auth_methods = profile.authMethods;
    o.key_passphrase = profile.keyPassphrase.empty() ? key_passphrase_from_env() : profile.keyPassphrase;
    o.remember_key_passphrase = profile.rememberKeyPassphrase;
    o.sign_in_steps = standard_sign_in_steps();
    if (!trim_unicode(profile.sourceIp).empty()) o.source_ip = std::string(trim_unicode(profile.sourceIp));
    o.connect_timeout_s = profile.connectTimeoutS;
    o.retries = profile.retries;
    o.legacy_device = profile.legacySsh.value_or(settings.legacySsh);
    o.keepalive = link_keepalive_from(profile.linkKeepaliveIntervalS, profile.linkKeepaliveMax,
                                      settings.linkKeepaliveIntervalS, settings.linkKeepaliveMax);
    o.want_pty = wants_pty_for_command(profile.pty, "", profile.interactiveShell);
    o.terminal_type = resolved_terminal_type(profile, settings);
    o.cols = profile.cols;
    o.rows = profile.rows;
    o.agent_forward = profile.agentForward;
    return o;
}

}  // namespace qv::ssh
