// Records of live sessions and of connection outcomes: the open-session
// record with its negotiated SSH algorithms, the failure class and record,
// the reply of a connect, the local API's session row, the log-state reply
// and the two records of the maximum-session test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "records/connect_request.hpp"
#include "records/net_records.hpp"
#include "records/record_traits.hpp"

namespace qv {

// The algorithms of one SSH connection; empty for other protocols.
struct NegotiatedCrypto {
    std::string kex;
    std::string cipher;
    std::string hostKey;
    std::string mac;
    bool postQuantum = false;
    bool legacy = false;

    bool operator==(const NegotiatedCrypto&) const = default;
};

// One open session (one tab).
struct SessionInfo {
    std::string id;
    std::string title;
    std::string logPath;
    bool logEnabled = false;
    std::string capturePath;
    Protocol protocol = Protocol::Ssh;
    std::string target;
    std::string host;
    std::uint16_t port = 0;
    std::string sourceIp;
    std::string serialSummary;
    std::string keepaliveLabel;
    std::string notice;
    bool legacyDevice = false;
    NegotiatedCrypto crypto;  // always written, as an object, for every protocol
    ConnectRequest request;

    bool operator==(const SessionInfo&) const = default;
};

// Class of a failed connect.
enum class ConnectErrorKind : std::uint8_t { Auth, Refused, Timeout, Unreachable, Reset, HostKey, MaxSessions, Other };

std::string_view connect_error_kind_name(ConnectErrorKind k);

struct ConnectFailure {
    std::string message;  // the sentence shown to the person
    ConnectErrorKind kind = ConnectErrorKind::Other;
    std::optional<PingResult> ping;  // the automatic ping after the failure

    bool operator==(const ConnectFailure&) const = default;
};

// The reply of a connect: the open session or why it failed.
struct ConnectOutcome {
    bool ok = false;
    std::optional<SessionInfo> session;
    std::optional<ConnectFailure> failure;

    bool operator==(const ConnectOutcome&) const = default;
};

ConnectOutcome connect_opened(SessionInfo session);
ConnectOutcome connect_failed(ConnectFailure failure);

// One row of the local API's session list.
struct ApiSessionSummary {
    std::string id;
    std::string title;
    std::string host;
    std::uint16_t port = 0;
    Protocol protocol = Protocol::Ssh;
    std::string logPath;
    bool reconnecting = false;
    std::uint32_t reconnectAttempt = 0;
    std::uint32_t reconnectMax = 0;
    bool reconnectGaveUp = false;

    bool operator==(const ApiSessionSummary&) const = default;
};

// The answer to switching a session's log on or off.
struct LogStateReply {
    bool enabled = false;
    std::string path;

    bool operator==(const LogStateReply&) const = default;
};

// One attempt of the maximum-session test, from the caller's arguments:
// `ok` is required, the rest default; other keys are ignored.
struct AttemptReport {
    bool ok = false;
    std::string message;
    ConnectErrorKind kind = ConnectErrorKind::Other;

    bool operator==(const AttemptReport&) const = default;
};

struct MaxSessionSummary {
    std::uint64_t connected = 0;
    std::uint64_t failed = 0;
    std::uint64_t total = 0;
    bool likelyMaxUsers = false;
    std::string headline;

    bool operator==(const MaxSessionSummary&) const = default;
};

}  // namespace qv

template <>
struct qv::json::EnumNames<qv::ConnectErrorKind> {
    static constexpr std::array<std::pair<qv::ConnectErrorKind, std::string_view>, 8> values{{
        {qv::ConnectErrorKind::Auth, "auth"},
        {qv::ConnectErrorKind::Refused, "refused"},
        {qv::ConnectErrorKind::Timeout, "timeout"},
        {qv::ConnectErrorKind::Unreachable, "unreachable"},
        {qv::ConnectErrorKind::Reset, "reset"},
        {qv::ConnectErrorKind::HostKey, "hostKey"},
        {qv::ConnectErrorKind::MaxSessions, "maxSessions"},
        {qv::ConnectErrorKind::Other, "other"},
    }};
};

QV_RECORD_TRAITS(qv::NegotiatedCrypto);
QV_RECORD_TRAITS(qv::SessionInfo);
QV_RECORD_TRAITS(qv::ConnectFailure);
QV_RECORD_TRAITS(qv::ConnectOutcome);
QV_RECORD_TRAITS(qv::ApiSessionSummary);
QV_RECORD_TRAITS(qv::LogStateReply);
QV_RECORD_TRAITS(qv::AttemptReport);
QV_RECORD_TRAITS(qv::MaxSessionSummary);
