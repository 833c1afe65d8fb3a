// The presence probe as the run loop runs it.
#include "runtime/typing/presence_probe.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <fmt/format.h>

#include "exec/device_text.hpp"
#include "base/text.hpp"
#include "runtime/session/session_runtime.hpp"

namespace qv::runtime {

namespace {

std::string lower_trimmed(std::string_view s) { return ascii_lower(std::string(exec::trim(s))); }

bool answered(const std::optional<CheckResult>& r) { return r && !(r->exit_known && r->exit_code != 0); }

// The shell's own tty from a ps answer: the first line whose first column is
// a terminal name.
std::string tty_from_ps(const std::optional<CheckResult>& r) {
    if (!answered(r)) return {};
    for (auto line : exec::split_lines(r->output)) {
        line = exec::trim(line);
        const std::string tty = normalize_tty(line.substr(0, line.find_first_of(" \t")));
        if (!tty.empty()) return tty;
    }
    return {};
}

std::string client_from_ssh_connection(const std::optional<CheckResult>& r) {
    if (!answered(r)) return {};
    std::string_view text = exec::trim(r->output);
    return normalize_peer_address(text.substr(0, text.find_first_of(" \t\r\n")));
}

bool names_network_os(std::string_view family) {
    const std::string f = lower_trimmed(family);
    for (const char* n : {"cisco", "ios", "nx-os", "nxos", "arista", "eos"})
        if (f.find(n) != std::string::npos) return true;
    return false;
}

// A vty table marks the line the asking session sits on with "*".
std::vector<DeviceLogin> without_marked_own_line(std::vector<DeviceLogin> rows) {
    std::vector<DeviceLogin> out;
    for (auto& r : rows)
        if (r.line.empty() || r.line.front() != '*') out.push_back(std::move(r));
    return out;
}

}  // namespace

bool presence_probe_wanted(const ConnectRequest& profile, bool probe_sessions_setting) {
    if (profile.protocol != Protocol::Ssh) return false;
    if (lower_trimmed(profile.vendor) == "off") return false;
    return parse_on_off(lower_trimmed(profile.presence), probe_sessions_setting);
}

std::string presence_family(const ConnectRequest& profile) { return std::string(exec::trim(profile.vendor)); }

PresenceOutcome run_presence_probe(const ProbeExchange& exchange, const PresenceProbeInput& input,
                                   const std::function<void(std::string_view)>& trace) {
    auto traced = [&](std::string_view method, std::size_t raw, std::size_t excluded, const PresenceOutcome& o) {
        if (trace)
            trace(fmt::format("other-sessions method={} raw={} excluded={} result={}", method, raw, excluded,
                              o.summary.empty() ? std::string("-") : fmt::format("\"{}\"", o.summary)));
    };
    switch (probe_kind(input.family)) {
    case ProbeKind::Junos: {
        const std::string_view command =
            lower_trimmed(input.username) == "root" ? kJunosShellCommand : kJunosCliCommand;
        auto r = exchange(command);
        if (!answered(r)) {
            auto o = presence_unknown(fmt::format("The device did not answer `{}`.", command), input.local_others);
            traced(command, 0, 0, o);
            return o;
        }
        std::string line;
        auto o = probe_presence(command, r->output, input.local_addresses, input.local_others, &line);
        if (trace) trace(line);
        return o;
    }
    case ProbeKind::Unix: {
        auto who = exchange(kWhoCommand);
        if (!answered(who)) {
            auto o = presence_unknown(kNoWhoAnswer, input.local_others);
            traced(kWhoCommand, 0, 0, o);
            return o;
        }
        const auto rows = parse_who_output(input.family, who->output);
        std::string tty = tty_from_ps(exchange(kOwnTtyCommand));
        if (tty.empty()) tty = tty_from_ps(exchange(kOwnTtyFallbackCommand));
        const std::string client = client_from_ssh_connection(exchange(kClientAddressCommand));
        const auto others = without_own_unix_session(rows, tty, client);
        auto o = presence_result(others, input.local_others);
        traced(kWhoCommand, rows.size(), rows.size() - others.size(), o);
        return o;
    }
    case ProbeKind::Other: break;
    }
    // Network systems list their lines with "show users"; any other family
    // gets a plain "who".
    const std::string_view command = names_network_os(input.family) ? std::string_view("show users") : kWhoCommand;
    auto r = exchange(command);
    if (!answered(r)) {
        auto o = presence_unknown(command == kWhoCommand ? std::string(kNoWhoAnswer)
                                                         : fmt::format("The device did not answer `{}`.", command),
                                  input.local_others);
        traced(command, 0, 0, o);
        return o;
    }
    const auto rows = parse_who_output(input.family, r->output);
    const auto others = without_marked_own_line(rows);
    auto o = presence_result(others, input.local_others);
    traced(command, rows.size(), rows.size() - others.size(), o);
    return o;
}

std::vector<std::string> local_interface_addresses() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr) continue;
        char buf[INET6_ADDRSTRLEN] = {};
        if (a->ifa_addr->sa_family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
            if (::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) out.emplace_back(buf);
        } else if (a->ifa_addr->sa_family == AF_INET6) {
            auto* in = reinterpret_cast<sockaddr_in6*>(a->ifa_addr);
            if (::inet_ntop(AF_INET6, &in->sin6_addr, buf, sizeof buf)) out.emplace_back(buf);
        }
    }
    ::freeifaddrs(list);
    return out;
}

std::uint64_t other_sessions_to_host(SessionRuntime& runtime, std::string_view own_id, std::string_view host) {
    const std::string wanted = lower_trimmed(host);
    if (wanted.empty()) return 0;
    std::uint64_t n = 0;
    for (const auto& s : runtime.list_live_sessions())
        if (s.id != own_id && lower_trimmed(s.host) == wanted) ++n;
    return n;
}

events::Presence presence_event(std::string_view id, const PresenceOutcome& outcome) {
    events::Presence e;
    e.id = std::string(id);
    e.summary = outcome.summary;
    e.detail = outcome.detail;
    e.status = outcome.status;
    e.localOthers = outcome.localOthers;
    e.rowsJson = presence_rows_json(outcome.rows);
    return e;
}

}  // namespace qv::runtime
