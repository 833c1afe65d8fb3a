// Early option check of mcp and exec.
#include "cli/precheck.hpp"

#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>

#include "cli/messages.hpp"
#include "cli/output.hpp"

namespace qv::cli {

namespace {

constexpr std::array<std::string_view, 3> kMcpOptions = {"--allow-write", "--help", "-h"};

constexpr std::string_view kExecOptions[] = {
    "--host", "--port", "--user", "--password", "--password-stdin", "--credential", "--key", "--passphrase",
    "--protocol", "--session", "--cmd", "--expect", "--timeout", "--trust-host-key", "--accept-new", "--serial",
    "--device", "--baud", "--data-bits", "--parity", "--stop-bits", "--flow", "--log", "--no-log", "--raw",
    "--help", "-h", "--json", "--quiet", "--output", "--template", "--baud-autosense", "--wake", "--no-wake",
    "--console-user", "--console-password", "--audit", "--max-attempts", "--local-user", "--otp-timeout",
    "--file", "--prompt", "--error", "--verify", "--dry-run", "--expect-file", "--expect-match",
    "--expect-no-match", "--no-stop-on-error", "--disable-paging", "--vendor", "--break", "--break-ms", "--ms",
    "--pty", "--term", "--legacy-ssh", "--legacy-device", "--no-legacy-ssh", "--verbose", "-v", "--trace-io",
    "--enable-password-env", "--sudo-password-env", "--sudo-password-stdin", "--sudo-credential",
    "--sudo-timeout", "--elevate", "--connect-timeout", "--retries", "--known-hosts", "--hostkey",
    "--hostkey-policy", "--auth-methods", "--keepalive", "--keepalive-mode", "--keepalive-payload",
    "--no-keepalive", "--link-keepalive", "--link-keepalive-max", "--no-link-keepalive", "--auto-reconnect",
    "--no-auto-reconnect", "--import-putty", "--agent", "--approval-mode", "-L", "--local", "-R", "--remote",
    "-D", "--dynamic", "-A", "--proxy-jump", "--line-delay", "--char-delay", "--wait-for-echo", "-i", "-P",
};

template <class List>
bool known(const List& list, std::string_view word) {
    for (std::string_view name : list) {
        if (word == name) return true;
        if (word.size() > name.size() && word.substr(0, name.size()) == name && word[name.size()] == '=') return true;
    }
    return false;
}

// The first option word, up to "--", that is not in `list`.
template <class List>
std::optional<int> check_options(const Args& args, const List& list) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") break;
        if (a.empty() || a.front() != '-') continue;
        if (!known(list, a)) {
            write_err(fmt::format(fmt::runtime(msg::kUnknownOptionEarly), a) + "\n");
            return 2;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<int> precheck_subcommand_options(const Args& args) {
    if (args.empty()) return std::nullopt;
    const std::string& first = args.front();
    if (first == "mcp") return check_options(args, kMcpOptions);
    if (first == "exec") {
        if (has_flag(args, "--help") || has_flag(args, "-h")) return std::nullopt;
        return check_options(args, kExecOptions);
    }
    return std::nullopt;
}

}  // namespace qv::cli
