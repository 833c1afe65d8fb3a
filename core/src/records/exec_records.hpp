// Records of commands run on a device: one command, one check, a whole run,
// privilege elevation, safe paste, structured diffs, audit entries, logged-in
// users and transport checks. Writers emit every key in table order; an
// absent optional is null. Readers want every key, since every writer writes
// them all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/json_fields.hpp"
#include "records/record_traits.hpp"

namespace qv {

// sudo or enable.
struct ElevationResult {
    bool used = false;
    std::string method;
    bool prompted = false;
    bool nopasswd = false;
    std::string result;

    bool operator==(const ElevationResult&) const = default;
};

// One executed command.
struct ExecResult {
    std::string command;
    bool ok = false;
    std::string output;
    std::string prompt;
    std::optional<std::string> matched_error;
    bool timed_out = false;
    std::uint64_t duration_ms = 0;
    std::optional<ElevationResult> elevation;
    std::optional<std::int32_t> error_code;
    std::optional<std::int32_t> remote_exit;

    bool operator==(const ExecResult&) const = default;
};

// One expect or verify check.
struct ExpectResult {
    std::string command;
    bool ok = false;
    std::string output;
    std::string prompt;
    std::optional<std::string> expect_match;
    std::optional<std::string> expect_no_match;
    bool matched = false;
    bool timed_out = false;
    std::optional<std::string> matched_error;
    std::uint64_t duration_ms = 0;

    bool operator==(const ExpectResult&) const = default;
};

// One run of commands or one configuration push.
struct RunReport {
    bool ok = false;
    std::string prompt;
    std::vector<ExecResult> commands;
    std::optional<ExpectResult> verify;
    std::vector<ExpectResult> checks;
    bool elevated = false;
    std::optional<std::int32_t> error_code;
    std::optional<std::int32_t> remote_exit;

    bool operator==(const RunReport&) const = default;
};

// One line of a safe paste; `state` is "pending", "applied", "failed" or
// "skipped".
struct SafePasteLine {
    std::uint64_t line = 0;
    std::string text;
    std::string state;

    bool operator==(const SafePasteLine&) const = default;
};

struct SafePasteReport {
    bool ok = false;
    std::string status;
    std::uint64_t total = 0;
    std::uint64_t applied = 0;
    std::uint64_t skipped = 0;
    std::uint64_t remaining = 0;
    std::uint64_t sent = 0;
    std::uint64_t line = 0;
    std::string text;
    std::string reason;
    std::string pattern;
    std::string output;
    std::string message;
    std::vector<SafePasteLine> lines;

    bool operator==(const SafePasteReport&) const = default;
};

// One change of a structured configuration diff.
struct DiffChange {
    std::string section;
    std::string key;
    std::string kind;
    std::string before;
    std::string after;

    bool operator==(const DiffChange&) const = default;
};

struct AuditEntry {
    std::string who;
    std::string what;
    std::string when;
    std::string device;
    std::uint16_t port = 0;
    std::string result;

    bool operator==(const AuditEntry&) const = default;
};

// One user found logged in on the device.
struct DeviceLogin {
    std::string user;
    std::string source;
    std::string when;
    std::string line;

    bool operator==(const DeviceLogin&) const = default;
};

struct TransportCheck {
    bool ok = false;
    std::string transport;
    std::uint32_t duration_ms = 0;
    std::string detail;

    bool operator==(const TransportCheck&) const = default;
};

}  // namespace qv

QV_RECORD_TRAITS(qv::ElevationResult);
QV_RECORD_TRAITS(qv::ExecResult);
QV_RECORD_TRAITS(qv::ExpectResult);
QV_RECORD_TRAITS(qv::RunReport);
QV_RECORD_TRAITS(qv::SafePasteLine);
QV_RECORD_TRAITS(qv::SafePasteReport);
QV_RECORD_TRAITS(qv::DiffChange);
QV_RECORD_TRAITS(qv::AuditEntry);
QV_RECORD_TRAITS(qv::DeviceLogin);
QV_RECORD_TRAITS(qv::TransportCheck);
