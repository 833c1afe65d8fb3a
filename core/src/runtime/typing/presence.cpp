// Device presence probes: parsers and outcome texts.
#include "runtime/typing/presence.hpp"

#include <arpa/inet.h>

#include <fmt/format.h>

#include "exec/device_text.hpp"
#include "records/json_fields.hpp"
#include "base/text.hpp"

namespace qv::runtime {

namespace {

std::vector<std::string_view> tokens(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

std::optional<std::string> standard_ip(std::string_view text) {
    std::string s(text);
    in_addr v4{};
    in6_addr v6{};
    char buf[INET6_ADDRSTRLEN] = {};
    if (inet_pton(AF_INET, s.c_str(), &v4) == 1) return std::string(inet_ntop(AF_INET, &v4, buf, sizeof buf));
    if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) return std::string(inet_ntop(AF_INET6, &v6, buf, sizeof buf));
    return std::nullopt;
}

bool parses_as_ip(std::string_view text) { return standard_ip(text).has_value(); }

std::string join(const std::vector<std::string_view>& parts, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to && i < parts.size(); ++i) {
        if (!out.empty()) out.push_back(' ');
        out.append(parts[i]);
    }
    return out;
}

bool is_login_tty(std::string_view tty) {
    std::string t = ascii_lower(tty);
    auto all_digits = [](std::string_view s) {
        if (s.empty()) return false;
        for (char c : s)
            if (c < '0' || c > '9') return false;
        return true;
    };
    if (t.rfind("pts", 0) == 0) {
        std::string_view rest = std::string_view(t).substr(3);
        if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
        return all_digits(rest);
    }
    return t.size() >= 2 && (t[0] == 'u' || t[0] == 'p') && all_digits(std::string_view(t).substr(1));
}

struct ProbeRow {
    DeviceLogin login;
    std::string what;
};

// A table's header starts with the word USER; a login named user1 is a row.
bool starts_with_user_column(std::string_view line) {
    const std::string first = ascii_lower(line.substr(0, line.find_first_of(" \t")));
    return first == "user" || first == "username";
}

std::vector<ProbeRow> parse_header_table(std::string_view output) {
    std::vector<ProbeRow> rows;
    for (auto raw : exec::split_lines(output)) {
        std::string_view line = exec::trim(raw);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        std::string l = ascii_lower(line);
        if (starts_with_user_column(line) ||
            (l.find("tty") != std::string::npos && l.find("from") != std::string::npos && l.find("idle") != std::string::npos))
            continue;
        auto t = tokens(line);
        if (t.size() < 2 || t[0].find(':') != std::string_view::npos || (t[0][0] >= '0' && t[0][0] <= '9')) continue;
        if (!is_login_tty(t[1])) continue;
        ProbeRow row;
        row.login.user = std::string(t[0]);
        row.login.line = std::string(t[1]);
        if (t.size() > 2) {
            std::string src = normalize_peer_address(t[2]);
            if (parses_as_ip(src)) row.login.source = src;
        }
        if (t.size() > 3) row.login.when = std::string(t[3]);
        if (t.size() >= 6) row.what = join(t, 5, t.size());
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<DeviceLogin> parse_vty_table(std::string_view output) {
    std::vector<DeviceLogin> rows;
    for (auto raw : exec::split_lines(output)) {
        std::string_view line = exec::trim(raw);
        std::string l = ascii_lower(line);
        if (l.find("vty") == std::string::npos && l.find("tty") == std::string::npos) continue;
        if (l.find("line") != std::string::npos && l.find("user") != std::string::npos) continue;
        auto t = tokens(line);
        DeviceLogin row;
        for (auto tok : t) {
            bool letter = false;
            for (char c : tok) letter = letter || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            if (ascii_lower(tok).find("vty") == std::string::npos && tok.size() > 2 && letter) {
                row.user = std::string(tok);
                break;
            }
        }
        for (auto it = t.rbegin(); it != t.rend(); ++it) {
            if (parses_as_ip(*it) || it->find('.') != std::string_view::npos) {
                row.source = std::string(*it);
                break;
            }
        }
        row.line = std::string(line);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<DeviceLogin> parse_plain_who(std::string_view output) {
    std::vector<DeviceLogin> rows;
    for (auto raw : exec::split_lines(output)) {
        std::string_view line = exec::trim(raw);
        if (line.empty() || starts_with_user_column(line)) continue;
        auto t = tokens(line);
        if (t.size() < 2) continue;
        DeviceLogin row;
        row.user = std::string(t[0]);
        row.line = std::string(t[1]);
        bool found = false;
        for (auto tok : t) {
            if (!tok.empty() && tok.front() == '(') {
                std::string_view s = tok.substr(1);
                if (!s.empty() && s.back() == ')') s.remove_suffix(1);
                row.source = std::string(s);
                found = true;
                break;
            }
        }
        if (!found) {
            for (auto tok : t) {
                if (parses_as_ip(tok)) {
                    row.source = std::string(tok);
                    found = true;
                    break;
                }
            }
        }
        std::size_t end = t.size();
        if (found && end > 2) --end;
        row.when = join(t, 2, end);
        rows.push_back(std::move(row));
    }
    return rows;
}

bool uses_header_parser(std::string_view family, std::string_view output) {
    std::string l = ascii_lower(output);
    return (l.find("tty") != std::string::npos && l.find("from") != std::string::npos &&
            l.find("login@") != std::string::npos) ||
           is_junos_family(family);
}

}  // namespace

bool is_junos_family(std::string_view family) {
    std::string f = ascii_lower(family);
    return f.find("junos") != std::string::npos || f.find("juniper") != std::string::npos;
}

ProbeKind probe_kind(std::string_view family) {
    if (is_junos_family(family)) return ProbeKind::Junos;
    std::string f = ascii_lower(family);
    if (f.find("linux") != std::string::npos || f.find("darwin") != std::string::npos) return ProbeKind::Unix;
    return ProbeKind::Other;
}

std::vector<DeviceLogin> parse_who_output(std::string_view family, std::string_view output) {
    if (uses_header_parser(family, output)) {
        std::vector<DeviceLogin> out;
        for (auto& r : parse_header_table(output)) out.push_back(std::move(r.login));
        return out;
    }
    std::string f = ascii_lower(family);
    if (f.find("cisco") != std::string::npos || f.find("arista") != std::string::npos ||
        ascii_lower(output).find("vty") != std::string::npos)
        return parse_vty_table(output);
    return parse_plain_who(output);
}

std::string normalize_peer_address(std::string_view text) {
    std::string_view s = exec::trim(text);
    auto bracket = [](char c) { return c == '(' || c == ')' || c == '[' || c == ']'; };
    while (!s.empty() && bracket(s.front())) s.remove_prefix(1);
    while (!s.empty() && bracket(s.back())) s.remove_suffix(1);
    s = s.substr(0, s.find('%'));
    s = s.substr(0, s.find('/'));
    if (ascii_lower(s.substr(0, 7)) == "::ffff:") s.remove_prefix(7);
    if (auto ip = standard_ip(s)) return *ip;
    return std::string(s);
}

bool is_loopback_name(std::string_view text) {
    std::string n = normalize_peer_address(text);
    if (n == "::1" || n == "127.0.0.1") return true;
    std::string l = ascii_lower(exec::trim(text));
    return l == "localhost" || l == "ip6-loopback" || l == "ip6-localhost" || l == "localhost.localdomain";
}

std::string normalize_tty(std::string_view text) {
    std::string_view t = exec::trim(text);
    if (t.substr(0, 5) == "/dev/") t.remove_prefix(5);
    std::string l = ascii_lower(t);
    if (t.empty() || t == "?" || l == "tty" || l == "not a tty") return {};
    return std::string(t);
}

bool parse_on_off(std::string_view text, bool fallback) {
    if (text == "on") return true;
    if (text == "off") return false;
    return fallback;
}

std::string local_sessions_text(std::uint64_t n) {
    if (n == 1) return "1 other Quivenly session to this host";
    return fmt::format("{} other Quivenly sessions to this host", n);
}

PresenceOutcome presence_none(std::uint64_t local_others) {
    PresenceOutcome o;
    o.status = "none";
    if (local_others != 0) o.summary = local_sessions_text(local_others);
    o.localOthers = local_others;
    return o;
}

PresenceOutcome presence_unknown(std::string_view detail, std::uint64_t local_others) {
    PresenceOutcome o;
    o.status = "unknown";
    o.summary = "other sessions: unknown";
    if (local_others != 0) o.summary += " \u00B7 " + local_sessions_text(local_others);
    o.detail = std::string(exec::trim(detail));
    o.localOthers = local_others;
    return o;
}

PresenceOutcome presence_result(const std::vector<DeviceLogin>& others, std::uint64_t local_others) {
    PresenceOutcome o;
    o.localOthers = local_others;
    if (others.empty() && local_others == 0) {
        o.status = "none";
        o.summary = o.detail = "no other device sessions seen";
        return o;
    }
    o.status = "ok";
    o.summary = others.size() == 1 ? std::string("1 other login on the device")
                                   : fmt::format("{} other logins on the device", others.size());
    if (local_others != 0) o.summary += " \u00B7 " + local_sessions_text(local_others);
    o.detail = o.summary;
    o.rows = others;
    return o;
}

std::string presence_rows_json(const std::vector<DeviceLogin>& rows) { return json::to_compact(rows); }

PresenceOutcome probe_presence(std::string_view method, std::string_view output,
                               const std::vector<std::string>& local_addresses, std::uint64_t local_others,
                               std::string* trace) {
    auto rows = parse_header_table(output);
    std::vector<DeviceLogin> others;
    std::size_t excluded = 0;
    for (auto& r : rows) {
        bool local = false;
        std::string src = normalize_peer_address(r.login.source);
        for (const auto& a : local_addresses) local = local || (!src.empty() && normalize_peer_address(a) == src);
        std::string what = ascii_lower(r.what);
        bool own = local && what.find("(cli)") == std::string::npos &&
                   (what == "cli" || what == "-cli" || what.rfind("-cli ", 0) == 0 ||
                    what.find("cli -c") != std::string::npos || what.find("show system users") != std::string::npos);
        if (own) ++excluded;
        else others.push_back(std::move(r.login));
    }
    PresenceOutcome o = presence_result(others, local_others);
    if (trace)
        *trace = fmt::format("other-sessions method={} raw={} excluded={} result={}", method, rows.size(), excluded,
                             o.summary.empty() ? std::string("-") : fmt::format("\"{}\"", o.summary));
    return o;
}

std::vector<DeviceLogin> without_own_unix_session(const std::vector<DeviceLogin>& rows, std::string_view own_tty,
                                                   std::string_view client_address) {
    const std::string tty = normalize_tty(own_tty);
    const std::string client = normalize_peer_address(client_address);
    std::vector<DeviceLogin> out;
    for (const auto& r : rows) {
        bool own = !tty.empty() ? normalize_tty(r.line) == tty
                                : (!client.empty() && normalize_peer_address(r.source) == client);
        if (!own) out.push_back(r);
    }
    return out;
}

}  // namespace qv::runtime
