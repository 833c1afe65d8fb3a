// Connect failure classes, retries and the open-sessions summary.
#include "net/connect_failure.hpp"

#include <thread>

#include <fmt/format.h>

#include "exec/device_text.hpp"

namespace qv::net {

namespace {

bool has_any(std::string_view text, std::initializer_list<std::string_view> words) {
    for (auto w : words)
        if (exec::contains(text, w)) return true;
    return false;
}

}  // namespace

bool mentions_session_limit(std::string_view text) {
    std::string l = exec::lower(text);
    return has_any(l, {"too many", "maximum number of", "maximum sessions", "max sessions", "max session",
                       "session limit", "max number of users", "all lines are in use", "all vty lines"});
}

ConnectErrorKind classify_connect_error_text(std::string_view text) {
    std::string l = exec::lower(text);
    if (has_any(l, {"host key", "fingerprint"})) return ConnectErrorKind::HostKey;
    if (has_any(l, {"dialout", "serial device", "serial port"})) return ConnectErrorKind::Other;
    // "Too many authentication failures" is a sign-in refusal, not a full device.
    if (has_any(l, {"too many authentication"})) return ConnectErrorKind::Auth;
    if (mentions_session_limit(l)) return ConnectErrorKind::MaxSessions;
    if (has_any(l, {"auth", "permission denied", "publickey", "bad password"})) return ConnectErrorKind::Auth;
    if (has_any(l, {"refused"})) return ConnectErrorKind::Refused;
    if (has_any(l, {"timed out", "timeout", "operation timed"})) return ConnectErrorKind::Timeout;
    if (has_any(l, {"unreachable", "no route", "not known", "failed to resolve", "name or service", "nodename"}))
        return ConnectErrorKind::Unreachable;
    if (has_any(l, {"reset", "connection closed", "broken pipe", "eof", "disconnected"})) return ConnectErrorKind::Reset;
    return ConnectErrorKind::Other;
}

ConnectFailure connect_failure_from_text(std::string text) {
    ConnectFailure f;
    f.kind = classify_connect_error_text(text);
    f.message = std::move(text);
    return f;
}

std::optional<ConnectErrorKind> connect_error_kind_of_code(std::string_view code) {
    using K = ConnectErrorKind;
    static constexpr std::pair<std::string_view, ConnectErrorKind> kCodes[] = {
        {"refused", K::Refused},        {"timed_out", K::Timeout}, {"connect_timeout", K::Timeout},
        {"unreachable", K::Unreachable}, {"dns", K::Unreachable},   {"reset", K::Reset},
        {"hostkey", K::HostKey},         {"cancelled", K::Other},   {"invalid_host", K::Other},
    };
    for (const auto& [name, kind] : kCodes)
        if (name == code) return kind;
    return std::nullopt;
}

ConnectFailure connect_failure_from_error(Error error) {
    auto kind = connect_error_kind_of_code(error.code);
    if (!kind) return connect_failure_from_text(std::move(error.message));
    ConnectFailure f;
    f.kind = *kind;
    f.message = std::move(error.message);
    return f;
}

std::uint32_t connect_attempts(std::uint32_t retries) {
    std::uint32_t n = retries == UINT32_MAX ? UINT32_MAX : retries + 1;
    return std::min<std::uint32_t>(n, 6);
}

std::chrono::milliseconds retry_delay(std::uint32_t index) {
    return std::chrono::milliseconds(200u << std::min<std::uint32_t>(index, 4));
}

Result<net::ConnectedSocket> connect_with_retries(const ConnectTarget& target, const std::atomic<bool>* cancel) {
    // Refused before the loop: retrying cannot help, and the sentence must
    // not be reworded as a failed lookup of a cut name.
    if (auto problem = net::host_control_problem(target.host)) return make_error(std::move(*problem), "invalid_host");
    const std::uint32_t attempts = connect_attempts(target.retries);
    Error last;
    for (std::uint32_t i = 0; i < attempts; ++i) {
        net::ConnectError err;
        auto sock = net::connect_tcp(target.host, target.port, target.source_ip,
                                     std::chrono::seconds(target.timeout_s), cancel, &err);
        if (sock.ok()) return sock;
        if (err.kind == "cancelled") return make_error(err.message, "cancelled");
        last = net::describe_connect_failure(target.host, target.port, err);
        const bool transient = last.code == "timed_out" || last.code == "refused" || last.code == "unreachable" ||
                               last.code == "dns";
        if (!transient || i + 1 == attempts) break;
        // The wait is cut short when the session is closed meanwhile.
        auto until = std::chrono::steady_clock::now() + retry_delay(i);
        while (std::chrono::steady_clock::now() < until) {
            if (cancel && cancel->load()) return make_error("The connection attempt was cancelled.", "cancelled");
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                until - std::chrono::steady_clock::now(), std::chrono::milliseconds(20)));
        }
    }
    return last;
}

MaxSessionSummary open_sessions_summary(const std::vector<AttemptReport>& reports) {
    MaxSessionSummary s;
    s.total = reports.size();
    for (const auto& r : reports) s.connected += r.ok ? 1 : 0;
    s.failed = s.total - s.connected;
    bool limit = false, hard_fail = false, auth = false;
    for (const auto& r : reports) {
        if (r.ok) continue;
        if (r.kind == ConnectErrorKind::MaxSessions || mentions_session_limit(r.message)) limit = true;
        if (r.kind == ConnectErrorKind::Refused || r.kind == ConnectErrorKind::Reset ||
            r.kind == ConnectErrorKind::MaxSessions)
            hard_fail = true;
        if (r.kind == ConnectErrorKind::Auth) auth = true;
    }
    s.likelyMaxUsers = limit || (s.connected > 0 && hard_fail && !auth);
    if (s.total == 0) s.headline = "No sessions were opened.";
    else if (s.likelyMaxUsers)
        s.headline = fmt::format("{} of {} sessions failed. Max number of users likely reached.", s.failed, s.total);
    else if (s.connected < s.total) s.headline = fmt::format("{} connected, {} failed.", s.connected, s.failed);
    else s.headline = fmt::format("All {} sessions connected.", s.total);
    return s;
}

}  // namespace qv::net