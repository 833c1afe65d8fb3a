// Traceroute: the system program's output read into hops, and the TCP
// probe that stands in for it.
#include "net/trace.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "net/netinfo.hpp"
#include "net/tool_run.hpp"
#include "base/text.hpp"

namespace qv::net {

namespace {

constexpr auto kProbeTimeout = std::chrono::seconds(2);

bool has(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

std::vector<std::string_view> words_of(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

std::string_view strip(std::string_view s, std::string_view chars) {
    while (!s.empty() && chars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
    while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
    return s;
}

std::optional<std::uint32_t> hop_number(std::string_view w) {
    while (!w.empty() && (w.back() == ':' || w.back() == '.')) w.remove_suffix(1);
    if (!w.empty() && w.front() == '+') w.remove_prefix(1);
    if (w.empty() || w.size() > 10) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : w) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

std::optional<double> read_double(std::string_view s) {
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

bool is_ip(std::string_view s) {
    std::string t(s);
    unsigned char buf[16];
    return ::inet_pton(AF_INET, t.c_str(), buf) == 1 || ::inet_pton(AF_INET6, t.c_str(), buf) == 1;
}

// "fe80::2%veth0" as its address and its zone (the interface it was reached
// on); any other text is all address.
std::pair<std::string_view, std::string_view> split_zone(std::string_view s) {
    const std::size_t pct = s.find('%');
    if (pct == std::string_view::npos || s.find(':') == std::string_view::npos) return {s, {}};
    return {s.substr(0, pct), s.substr(pct + 1)};
}

// traceroute's notes after a time: "!H", "!N", "!P" (host, network,
// protocol unreachable), "!S", "!F" or "!F-1500", "!X" (administratively
// prohibited), "!V", "!C", "!<code>". They describe the reply, not the hop.
bool is_annotation(std::string_view w) { return w.size() >= 2 && w.front() == '!'; }

// The address traceroute resolved the host to, from its first line
// ("traceroute to r2.lab (10.44.0.2), 30 hops max, 60 byte packets").
std::string resolved_target(std::string_view output) {
    const std::string_view first = output.substr(0, output.find('\n'));
    if (!ascii_lower(first).starts_with("traceroute to ")) return {};
    const std::size_t open = first.find('(');
    const std::size_t close = first.find(')', open == std::string_view::npos ? 0 : open);
    if (open == std::string_view::npos || close == std::string_view::npos) return {};
    const std::string_view inside = first.substr(open + 1, close - open - 1);
    return is_ip(split_zone(inside).first) ? std::string(inside) : std::string();
}

std::string hop_text(const TraceHop& h) {
    return h.address.empty() ? fmt::format("hop {}", h.hop) : fmt::format("hop {} ({})", h.hop, h.address);
}

}  // namespace

std::vector<TraceCommand> trace_commands(std::string_view host) {
    // No name lookups, at most 30 hops, one second per reply; "--" keeps the
    // host from being read as an option.
    return {{"traceroute", {"-n", "-m", "30", "-w", "1", "--", std::string(host)}}};
}

std::vector<TraceHop> parse_trace_hops(std::string_view output) {
    std::vector<TraceHop> hops;
    std::size_t start = 0;
    while (start < output.size()) {
        const std::size_t nl = output.find('\n', start);
        const std::string_view line =
            trim_unicode(output.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
        start = nl == std::string_view::npos ? output.size() : nl + 1;
        if (line.empty()) continue;
        const std::string lower = ascii_lower(line);
        if (lower.starts_with("traceroute") || lower.starts_with("tracing")) continue;
        const auto words = words_of(line);
        const auto number = hop_number(words.front());
        if (!number) continue;
        TraceHop entry;
        entry.hop = *number;
        bool all_timeout = true;
        for (std::size_t i = 1; i < words.size(); ++i) {
            const std::string w = ascii_lower(words[i]);
            if (w != "*" && w != "request" && w != "timed" && w != "out.") all_timeout = false;
        }
        if (words.size() == 1 || all_timeout || has(lower, "request timed out") || has(lower, "no reply")) {
            entry.address = "*";
            entry.timeout = true;
        } else {
            std::string name;
            bool have_address = false;
            for (std::size_t i = 1; i < words.size(); ++i) {
                std::string_view w = words[i];
                const std::string lw = ascii_lower(w);
                if (lw == "*" || lw == "ms") continue;
                std::string_view t = w;
                if (t.ends_with("ms")) t.remove_suffix(2);
                if (t.ends_with("MS")) t.remove_suffix(2);
                std::optional<double> rtt;
                if (!t.empty() && t.front() == '<') {
                    if (auto v = read_double(t.substr(1))) rtt = *v <= 1 ? 0.5 : *v;
                } else {
                    rtt = read_double(t);
                }
                if (rtt) {
                    entry.rttsMs.push_back(*rtt);
                    continue;
                }
                if (is_annotation(w)) continue;
                if (!have_address) {
                    const std::string_view bare = split_zone(strip(w, "()[]")).first;
                    if (is_ip(bare)) {
                        entry.address = std::string(bare);
                        have_address = true;
                        continue;
                    }
                }
                if (name.empty()) {
                    if (lw == "request" || lw == "asymm" || lw == "resume" || lw == "reached" || lw == "pmtu" ||
                        lw == "hops" || lw == "back")
                        continue;
                    name = std::string(strip(w, "()"));
                }
            }
            entry.name = name;
            if (have_address) {
                entry.timeout = false;
            } else if (!name.empty()) {
                entry.address = entry.rttsMs.empty() ? "*" : name;
                entry.timeout = entry.rttsMs.empty();
            } else if (!entry.rttsMs.empty()) {
                entry.timeout = false;
            } else {
                continue;
            }
        }
        auto it = std::find_if(hops.begin(), hops.end(), [&](const TraceHop& h) { return h.hop == entry.hop; });
        if (it == hops.end()) {
            hops.push_back(std::move(entry));
            continue;
        }
        if ((it->address.empty() || it->address == "*") && !entry.address.empty() && entry.address != "*")
            it->address = entry.address;
        if (it->name.empty()) it->name = entry.name;
        it->rttsMs.insert(it->rttsMs.end(), entry.rttsMs.begin(), entry.rttsMs.end());
        it->timeout = it->timeout && entry.timeout;
    }
    return hops;
}

bool is_loopback_target(std::string_view text) {
    const std::string l = ascii_lower(text);
    if (l == "localhost" || l == "localhost.localdomain" || l == "ip6-localhost" || l == "ip6-loopback") return true;
    std::string t(text);
    in_addr a4{};
    if (::inet_pton(AF_INET, t.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
    in6_addr a6{};
    return ::inet_pton(AF_INET6, t.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
}

bool trace_target_matches(std::string_view host_in, std::string_view cand_in) {
    const std::string_view host_text = strip(trim_unicode(host_in), "[]");
    const std::string_view cand_text = strip(trim_unicode(cand_in), "()[]");
    if (cand_text.empty() || cand_text == "*") return false;
    if (ascii_iequals(host_text, cand_text)) return true;
    // A link-local target names its interface; the hop is the same address
    // whether or not its line repeats the zone.
    const std::string_view host = split_zone(host_text).first, cand = split_zone(cand_text).first;
    if (is_ip(host) && is_ip(cand)) {
        const auto a = parse_ip_address(host), b = parse_ip_address(cand);
        if (a && b && a->to_string() == b->to_string()) return true;
    }
    return is_loopback_target(host) && is_loopback_target(cand);
}

std::string trace_summary(std::string_view host, const std::vector<TraceHop>& hops, std::string_view resolved) {
    if (hops.empty()) return fmt::format("No hops were returned for {}.", host);
    const auto is_target = [&](std::string_view cand) {
        return trace_target_matches(host, cand) || (!resolved.empty() && trace_target_matches(resolved, cand));
    };
    for (const auto& h : hops)
        if (!h.timeout && (is_target(h.address) || is_target(h.name)))
            return fmt::format("The trace reached {}.", host);
    for (auto it = hops.rbegin(); it != hops.rend(); ++it)
        if (!it->timeout && it->address != "*")
            return fmt::format("Path stops after {}. Possible firewall or routing issue there.", hop_text(*it));
    return fmt::format("The trace toward {} did not get a reply. The host may be down or filtering probes.", host);
}

std::optional<TraceResult> run_system_trace(std::string_view host, std::string_view source, const LineFn& on_line,
                                            const std::atomic<bool>* cancel) {
    for (const auto& cmd : trace_commands(host)) {
        auto run = run_streaming_command(cmd.program, cmd.args, on_line, cancel, std::nullopt);
        if (!run) continue;
        TraceResult r;
        r.host = std::string(host);
        r.sourceIp = std::string(source);
        r.method = cmd.program;
        if (cancel && cancel->load()) {
            r.hops = parse_trace_hops(run->output);
            r.summary = "Traceroute cancelled.";
            return r;
        }
        const std::string lower = ascii_lower(run->output);
        r.hops = parse_trace_hops(run->output);
        // A probe that the system would not send ("send: Operation not
        // permitted") met a firewall rule of this machine; the program
        // itself had every right it needed.
        const bool send_refused = has(lower, "send: operation not permitted");
        if (send_refused && r.hops.empty()) {
            r.summary = fmt::format(
                "The trace toward {} did not leave this machine: a local firewall refused the probes.", host);
            return r;
        }
        if (!send_refused &&
            (has(lower, "permission") || has(lower, "operation not permitted") || has(lower, "socket: operation")))
            continue;
        if (!r.hops.empty()) {
            r.summary = trace_summary(host, r.hops, resolved_target(run->output));
            return r;
        }
        if (!trim_unicode(run->output).empty()) {
            r.summary = "The trace tool ran but did not return any hops.";
            return r;
        }
    }
    return std::nullopt;
}

TraceResult tcp_probe(std::string_view host, std::string_view source, std::uint16_t port_in) {
    const std::uint16_t port = port_in == 0 ? 443 : port_in;
    const std::optional<std::string> src = source.empty() ? std::nullopt : std::optional<std::string>(source);
    ConnectError err;
    const char* verdict = "the TCP connection timed out or could not be routed";
    auto sock = connect_tcp(host, port, src, kProbeTimeout, nullptr, &err);
    if (sock) {
        ::close(sock->fd);
        verdict = "the TCP port accepted a connection";
    } else if (err.kind == "refused") {
        verdict = "the host refused the TCP port (it is reachable, and that port is closed)";
    }
    TraceResult r;
    r.host = std::string(host);
    r.sourceIp = std::string(source);
    r.method = "tcp";
    const std::string route = source.empty() ? std::string("the system route") : fmt::format("source {}", source);
    r.summary = fmt::format(
        "Hop-by-hop traceroute is not available without extra permissions. From {}, {} on port {}.", route, verdict,
        port);
    return r;
}

TraceResult cancelled_trace_result(std::string_view host, std::string_view source) {
    TraceResult r;
    r.host = std::string(host);
    r.sourceIp = std::string(source);
    r.method = "cancelled";
    r.summary = "Traceroute cancelled.";
    return r;
}

TraceResult run_traceroute(std::string_view host, std::string_view source, std::uint16_t port,
                           const std::atomic<bool>* cancel, const LineFn& on_line) {
    TraceResult r;
    r.host = std::string(host);
    r.sourceIp = std::string(source);
    const std::string_view trimmed = trim_unicode(host);
    if (trimmed.empty()) {
        r.method = "none";
        r.summary = "Enter a host before running a traceroute.";
        return r;
    }
    // The host goes into a program's argument list: it must be a host name
    // or address, never something the program could read as an option.
    if (!is_valid_target_host(trimmed)) {
        r.method = "none";
        r.summary = "Enter a hostname or IP address to trace. The name cannot start with \u201c-\u201d or contain spaces.";
        return r;
    }
    if (auto sys = run_system_trace(trimmed, source, on_line, cancel)) {
        sys->host = std::string(host);
        return *sys;
    }
    if (cancel && cancel->load()) return cancelled_trace_result(host, source);
    return tcp_probe(trimmed, source, port);
}

std::string format_trace_report(const TraceResult& result) {
    std::string out = fmt::format("Traceroute to {} ({})\n{}\n", result.host, result.method, result.summary);
    for (const auto& h : result.hops) {
        if (h.timeout) {
            out += fmt::format("{:>2}  *\n", h.hop);
            continue;
        }
        const std::string rtt = h.rttsMs.empty() ? std::string("\u2014") : fmt::format("{:.1f} ms", h.rttsMs.front());
        out += fmt::format("{:>2}  {}  {}  {}\n", h.hop, h.name, h.address, rtt);
    }
    return out;
}

}  // namespace qv::net
