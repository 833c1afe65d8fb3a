// Keepalive configuration and timing, reconnect limits, break duration.
#include "runtime/session/keepalive.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/text.hpp"
#include "runtime/session/session_texts.hpp"

namespace qv::runtime {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two characters read as one hexadecimal byte; "+F" counts as F.
int hex_pair(char a, char b) {
    if (a == '+') return hex_value(b);
    const int hi = hex_value(a), lo = hex_value(b);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// Length of the UTF-8 character starting with lead byte `c` (1 for a stray byte).
std::size_t utf8_len(unsigned char c) {
    if (c >= 0xF0 && c < 0xF8) return 4;
    if (c >= 0xE0) return c < 0xF0 ? 3 : 1;
    if (c >= 0xC0) return 2;
    return 1;
}

constexpr std::array<std::string_view, 12> kAnswerPrompts = {
    "--more--", "---(more)---", "press any key", "[confirm]", "password:", "password",
    "(y/n)", "[yes/no]", "destination filename", "username:", "login:", "passphrase:",
};

}  // namespace

std::string keepalive_payload_bytes(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c != '\\' || i + 1 == text.size()) {
            out.push_back(c);
            ++i;
            continue;
        }
        const char e = text[i + 1];
        switch (e) {
        case 'r': out.push_back('\r'); i += 2; continue;
        case 'n': out.push_back('\n'); i += 2; continue;
        case 't': out.push_back('\t'); i += 2; continue;
        case 'b': out.push_back('\b'); i += 2; continue;
        case '0': out.push_back('\0'); i += 2; continue;
        case '\\': out.push_back('\\'); i += 2; continue;
        default: break;
        }
        if (e == 'x' && i + 3 < text.size()) {
            const int v = hex_pair(text[i + 2], text[i + 3]);
            if (v >= 0) {
                out.push_back(static_cast<char>(v));
                i += 4;
                continue;
            }
        }
        // Unknown escape: the backslash stays, the character after it goes.
        out.push_back('\\');
        i += 1 + utf8_len(static_cast<unsigned char>(e));
    }
    return out;
}

Result<KeepaliveConfig> apply_keepalive(const ConnectRequest& request, bool settings_keepalive_default,
                                        std::uint32_t settings_interval_s, std::string_view settings_mode,
                                        std::string_view settings_payload) {
    KeepaliveConfig cfg;
    cfg.protocol = request.protocol;
    std::uint64_t interval = request.keepaliveIntervalS != 0 ? request.keepaliveIntervalS
                             : settings_interval_s != 0      ? settings_interval_s
                                                             : 60;
    cfg.enabled = request.keepaliveEnabled.value_or(settings_keepalive_default);
    if (interval < 10 || interval > 600) {
        if (cfg.enabled) return make_error(texts::keepalive_interval_range(interval));
        interval = std::clamp<std::uint64_t>(interval, 10, 600);
    }
    cfg.interval = std::chrono::seconds(interval);

    std::string_view mode = trim_unicode(request.keepaliveMode);
    if (mode.empty()) mode = trim_unicode(settings_mode);
    const std::string m = ascii_lower(mode);
    if (m.empty() || m == "protocol")
        cfg.mode = KeepaliveMode::Protocol;
    else if (m == "cli")
        cfg.mode = KeepaliveMode::Cli;
    else
        return make_error(texts::keepalive_mode_unknown(m));

    const std::string_view source = !request.keepalivePayload.empty() ? std::string_view(request.keepalivePayload)
                                                                      : settings_payload;
    cfg.payload = source.empty() ? std::string("\r") : keepalive_payload_bytes(source);
    return cfg;
}

KeepaliveAction keepalive_action(const KeepaliveConfig& config) {
    using K = KeepaliveAction::Kind;
    if (!config.enabled) return {};
    if (config.mode == KeepaliveMode::Cli) return {K::SendPayload, config.payload};
    switch (config.protocol) {
    case Protocol::Ssh: return {K::SshIgnore, {}};
    case Protocol::Telnet: return {K::TelnetNop, {}};
    case Protocol::Serial: break;
    }
    return {};
}

std::string keepalive_label(const KeepaliveConfig& config) {
    if (!config.enabled || keepalive_action(config).kind == KeepaliveAction::Kind::None) return {};
    return fmt::format("keepalive {} {}s", config.mode == KeepaliveMode::Cli ? "cli" : "protocol",
                       config.interval.count());
}

bool keepalive_due(std::chrono::steady_clock::duration idle, std::chrono::seconds interval, bool busy,
                   std::string_view recent_output) {
    if (busy || idle < interval) return false;
    std::string_view last;
    std::size_t start = 0;
    while (start <= recent_output.size()) {
        std::size_t end = recent_output.find('\n', start);
        if (end == std::string_view::npos) end = recent_output.size();
        std::string_view line = recent_output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!trim_unicode(line).empty()) last = trim_unicode(line);
        start = end + 1;
    }
    if (last.empty()) return true;
    const std::string lower = ascii_lower(last);
    for (auto p : kAnswerPrompts)
        if (lower.find(p) != std::string::npos) return false;
    return true;
}

ReconnectSettings reconnect_settings(const ConnectRequest& request, const Settings& settings) {
    ReconnectSettings r;
    r.link_interval = std::min<std::uint32_t>(request.linkKeepaliveIntervalS.value_or(settings.linkKeepaliveIntervalS), 300);
    r.link_max = std::min<std::uint32_t>(request.linkKeepaliveMax.value_or(settings.linkKeepaliveMax), 30);
    const std::uint32_t max = request.autoReconnectMax.value_or(settings.autoReconnectMax);
    r.reconnect_max = max == 0 ? 8 : std::min<std::uint32_t>(max, 100);
    r.auto_reconnect = request.autoReconnect.value_or(settings.autoReconnect);
    return r;
}

Result<std::uint64_t> break_duration_check(std::optional<std::uint64_t> duration_ms) {
    const std::uint64_t ms = duration_ms.value_or(300);
    if (ms < 250) return make_error(texts::break_too_short(ms));
    if (ms > 5000) return make_error(texts::break_too_long(ms));
    return ms;
}

}  // namespace qv::runtime
