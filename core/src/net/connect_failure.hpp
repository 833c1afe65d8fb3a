// Failure classes of a connect, the connect with retries, and the summary of
// a run that opens several sessions at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/netinfo.hpp"
#include "records/session_records.hpp"

namespace qv::net {

ConnectErrorKind classify_connect_error_text(std::string_view text);
bool mentions_session_limit(std::string_view text);
ConnectFailure connect_failure_from_text(std::string text);

// The class an error code names where the failure is made ("refused",
// "timed_out", "connect_timeout", "unreachable", "dns", "reset", "hostkey",
// "cancelled", "invalid_host"); none for a code that names no class.
std::optional<ConnectErrorKind> connect_error_kind_of_code(std::string_view code);
// The failure of an error: its class from its code where that names one, so
// rewording the sentence cannot move it; from its text otherwise (a device's
// or a server's own words).
ConnectFailure connect_failure_from_error(Error error);

struct ConnectTarget {
    std::uint32_t timeout_s = 12;  // callers pass 12 for a profile value of 0, never more than 120
    std::string host;
    std::uint32_t retries = 0;
    std::uint16_t port = 0;
    std::optional<std::string> source_ip;
};

// Resolve and connect, retried on transient failures (time-out, refused,
// unreachable, DNS) with waits of 200 ms doubling up to 3200 ms, at most six
// attempts. The error is the last attempt's sentence with the code of its
// class (describe_connect_failure). Blocks the calling
// thread; `cancel` ends the waits and the attempt early.
Result<net::ConnectedSocket> connect_with_retries(const ConnectTarget& target, const std::atomic<bool>* cancel = nullptr);

// The wait before attempt `index` + 1 (index from 0).
std::chrono::milliseconds retry_delay(std::uint32_t index);
// How many attempts a `retries` value allows.
std::uint32_t connect_attempts(std::uint32_t retries);

MaxSessionSummary open_sessions_summary(const std::vector<AttemptReport>& reports);

}  // namespace qv::net