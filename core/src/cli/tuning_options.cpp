// Session tuning options: security, terminal, keepalive, forwarding, pacing
// and elevation.
#include "cli/tuning_options.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include <fmt/format.h>

#include "cli/messages.hpp"
#include "base/text.hpp"

namespace qv::cli {

namespace {

std::string fmt_msg(std::string_view pattern, std::string_view value) {
    return fmt::format(fmt::runtime(pattern), value);
}

std::optional<std::string> env_text(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

void wipe(std::string& s) {
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

// A forward text "listen:port:target:port" checked and written back with
// plain decimal ports.
Result<std::string> forward_spec(std::string_view value, std::string_view kind) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const auto colon = value.find(':', start);
        fields.push_back(value.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    const bool shape_ok =
        fields.size() == 4 && std::none_of(fields.begin(), fields.end(), [](std::string_view f) { return f.empty(); });
    if (!shape_ok) return make_error(fmt_msg(msg::kForwardShape, kind));
    const auto listen = parse_u16(fields[1]);
    if (!listen) return make_error(fmt_msg(msg::kNotAPortValue, fields[1]));
    const auto target = parse_u16(fields[3]);
    if (!target) return make_error(fmt_msg(msg::kNotAPortValue, fields[3]));
    return fmt::format("{}:{}:{}:{}", fields[0], *listen, fields[2], *target);
}

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), word) != names.end();
}

}  // namespace

Elevation::~Elevation() { wipe(sudo_password); }

std::string host_key_policy_option(const Args& args, bool interactive) {
    if (has_flag(args, "--trust-host-key") || has_flag(args, "--accept-new")) return "accept-new";
    return interactive ? "prompt" : "refuse";
}

std::string enable_password_env_option(const Args& args) {
    const auto name = option_value(args, "--enable-password-env");
    if (!name) return {};
    return env_text(*name).value_or("");
}

Status terminal_options(ConnectRequest& r, const Args& args) {
    if (auto v = option_value(args, "--pty")) r.pty = *v;
    if (auto v = option_value(args, "--term")) r.terminalType = *v;
    if (auto v = option_value(args, "--legacy-ssh")) {
        const std::string lower = ascii_lower(*v);
        r.legacySsh = !is_one_of(lower, {"0", "no", "off", "false"});
    } else if (has_flag(args, "--legacy-ssh") || has_flag(args, "--legacy-device")) {
        r.legacySsh = true;
    }
    if (has_flag(args, "--no-legacy-ssh")) r.legacySsh = false;
    if (has_flag(args, "--trace-io")) r.traceIo = true;
    if (auto v = option_value(args, "--credential")) {
        r.credentialRef = *v;
    } else if (trim_unicode(r.credentialRef).empty()) {
        if (auto env = env_text("QUIVENLY_CREDENTIAL"); env && !trim_unicode(*env).empty()) r.credentialRef = *env;
    }
    if (auto name = option_value(args, "--enable-password-env")) {
        auto secret = env_text(*name);
        if (!secret || secret->empty()) return make_error(fmt_msg(msg::kEnableSecretNotSet, *name));
        r.enablePassword = std::move(*secret);
    }
    if (auto v = option_value(args, "--connect-timeout")) {
        if (auto n = parse_u32(*v)) r.connectTimeoutS = *n;
    }
    if (auto v = option_value(args, "--timeout")) {
        if (auto n = parse_u32(*v)) r.wallTimeoutS = *n;
    }
    if (auto v = option_value(args, "--retries")) {
        if (auto n = parse_u32(*v)) r.retries = *n;
    }
    if (auto v = option_value(args, "--known-hosts")) r.knownHosts = *v;
    for (auto& key : option_values(args, "--hostkey")) r.hostKeys.push_back(std::move(key));
    if (auto v = option_value(args, "--hostkey-policy")) r.hostKeyPolicy = *v;
    if (auto v = option_value(args, "--auth-methods")) r.authMethods = *v;

    const auto keepalive = option_value(args, "--keepalive");
    if (keepalive || has_flag(args, "--keepalive")) {
        r.keepaliveEnabled = true;
        if (auto n = keepalive ? parse_u32(*keepalive) : std::nullopt) r.keepaliveIntervalS = *n;
    }
    if (has_flag(args, "--no-keepalive")) r.keepaliveEnabled = false;
    if (auto v = option_value(args, "--keepalive-mode")) r.keepaliveMode = *v;
    if (auto v = option_value(args, "--keepalive-payload")) r.keepalivePayload = *v;
    if (auto v = option_value(args, "--link-keepalive")) {
        if (auto n = parse_u32(*v)) r.linkKeepaliveIntervalS = *n;
    }
    if (has_flag(args, "--no-link-keepalive")) r.linkKeepaliveIntervalS = 0;
    if (auto v = option_value(args, "--link-keepalive-max")) {
        if (auto n = parse_u32(*v)) r.linkKeepaliveMax = *n;
    }
    if (has_flag(args, "--auto-reconnect")) r.autoReconnect = true;
    if (has_flag(args, "--no-auto-reconnect")) r.autoReconnect = false;
    if (has_flag(args, "--trust-host-key") || has_flag(args, "--accept-new")) r.hostKeyPolicy = "accept-new";
    return {};
}

Status connection_options(ConnectRequest& r, const Args& args) {
    r.baudAutosense = has_flag(args, "--baud-autosense");
    r.wake = has_flag(args, "--wake");
    r.noWake = has_flag(args, "--no-wake");
    if (auto v = option_value(args, "--console-user")) r.consoleUser = *v;
    if (auto v = option_value(args, "--console-password")) r.consolePassword = *v;

    std::vector<std::string> local, remote, jumps;
    std::uint16_t dynamic = 0;
    bool agent = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-A" || a == "--agent") {
            agent = true;
            continue;
        }
        if (!is_one_of(a, {"-L", "--local", "-R", "--remote", "-D", "--dynamic", "--proxy-jump"})) continue;
        if (i + 1 >= args.size() || (!args[i + 1].empty() && args[i + 1].front() == '-')) {
            return make_error(fmt_msg(msg::kNeedsValue, a));
        }
        const std::string& value = args[++i];
        if (a == "-L" || a == "--local" || a == "-R" || a == "--remote") {
            const bool is_local = a == "-L" || a == "--local";
            auto forward = forward_spec(value, is_local ? "local" : "remote");
            if (!forward) return forward.error();
            (is_local ? local : remote).push_back(std::move(*forward));
        } else if (a == "-D" || a == "--dynamic") {
            const auto port = parse_u16(value);
            if (!port) return make_error(fmt_msg(msg::kNotAPortValue, value));
            dynamic = *port;
        } else {
            std::size_t start = 0;
            for (;;) {
                const auto comma = value.find(',', start);
                const std::string_view piece = trim_unicode(std::string_view(value).substr(
                    start, comma == std::string::npos ? std::string::npos : comma - start));
                if (!piece.empty() && !ascii_iequals(piece, "none")) jumps.emplace_back(piece);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        }
    }
    r.localForwards = std::move(local);
    r.remoteForwards = std::move(remote);
    r.dynamicPort = dynamic;
    r.agentForward = agent;
    r.proxyJumps = std::move(jumps);
    return {};
}

Result<std::optional<std::uint64_t>> millisecond_option(const Args& args, std::string_view name) {
    const auto v = option_value(args, name);
    if (!v) return std::optional<std::uint64_t>{};
    const auto n = parse_u64(*v);
    if (!n) return make_error(fmt_msg(msg::kNotMilliseconds, name));
    return std::optional<std::uint64_t>{*n};
}

Result<Pacing> pacing_options(const Args& args, Protocol protocol) {
    Pacing p;
    auto line = millisecond_option(args, "--line-delay");
    if (!line) return line.error();
    auto chr = millisecond_option(args, "--char-delay");
    if (!chr) return chr.error();
    p.line_delay_ms = line->value_or(protocol == Protocol::Serial ? 100 : 0);
    p.char_delay_ms = chr->value_or(0);
    p.wait_for_echo = has_flag(args, "--wait-for-echo");
    return p;
}

std::optional<std::string> resolve_credential_from_env(std::string_view value) {
    const std::string_view name = trim_unicode(value);
    const bool plain_name = !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
    if (!plain_name) return std::nullopt;
    return env_text("QUIVENLY_CRED_" + std::string(name));
}

std::string read_stdin_line(const LineReader& read_line) {
    std::string out;
    if (!read_line) return out;
    auto line = read_line();
    if (!line) return out;
    for (char c : *line) {
        if (c == '\n') break;
        if (c != '\r') out.push_back(c);
    }
    wipe(*line);
    return out;
}

Result<Elevation> elevation_options(const Args& args, const LineReader& read_line, const CredentialResolver& resolve) {
    Elevation e;
    if (auto v = option_value(args, "--elevate")) {
        auto mode = parse_elevate_mode(*v);
        if (!mode) return mode.error();
        e.mode = *mode;
    }
    if (auto v = option_value(args, "--sudo-timeout")) {
        const auto n = parse_u64(*v);
        if (!n) return make_error(fmt_msg(msg::kSudoTimeout, *v));
        e.sudo_timeout_s = *n;
    }
    if (has_flag(args, "--sudo-password-stdin")) {
        e.sudo_password = read_stdin_line(read_line);
    } else if (auto name = option_value(args, "--sudo-password-env")) {
        auto v = env_text(*name);
        if (!v) return make_error(fmt_msg(msg::kSudoEnvNotSet, *name));
        e.sudo_password = std::move(*v);
    } else if (auto cred = option_value(args, "--sudo-credential")) {
        auto v = resolve ? resolve(*cred) : std::nullopt;
        if (!v) return make_error(fmt_msg(msg::kCredentialNotSet, *cred));
        e.sudo_password = std::move(*v);
    } else if (auto env = env_text("QUIVENLY_SUDO_PASSWORD")) {
        e.sudo_password = std::move(*env);
    }
    return e;
}

}  // namespace qv::cli
