// The audit log of exec (--audit FILE): one compact JSON line per command,
// appended, with the run's secrets masked before the line is written.
#pragma once

#include <chrono>
#include <span>
#include <string>

#include "records/exec_records.hpp"
#include "base/result.hpp"

namespace qv::cli {

// The time of a run as the audit writes it, UTC: "%Y-%m-%dT%H:%M:%SZ".
std::string audit_time_text(std::chrono::system_clock::time_point when);

// Creates the parent folders when missing, then appends the entry and a
// line feed in one write. Every mask text longer than 3 bytes becomes
// "***" wherever it occurs in the line. The error is the reason as text.
Status append_audit_entry(const std::string& path, const AuditEntry& entry, std::span<const std::string> masks);

}  // namespace qv::cli
