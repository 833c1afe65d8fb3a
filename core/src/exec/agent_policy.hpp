// The agent write policy: what an agent may send without a person, what
// always waits for one, and what is refused, combined with the write
// classification; and the JSON report a held command produces.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "records/config_records.hpp"

namespace qv::exec {

enum class PolicyVerdict { Allow, RequireApproval, Deny };

struct PolicyDecision {
    PolicyVerdict verdict = PolicyVerdict::Allow;
    // "policy", "write" or "unknown_command" when approval is required;
    // "policy" for a denied command (the reason callers report); else empty.
    std::string reason;

    bool operator==(const PolicyDecision&) const = default;
};

// A part matches an entry that normalises to it, or to its first words.
bool policy_entry_matches(std::string_view part, std::span<const std::string> entries);

// The decision on one command line for a vendor. With `policy_damaged` (the
// policy file is there but unusable) every non-empty command waits for a
// person with reason "policy": a broken file must never open the gate.
PolicyDecision check_command_policy(std::string_view vendor, std::string_view command, const AgentPolicy& policy,
                                    bool policy_damaged = false);

// The report of a held command: compact JSON with its keys in byte order and
// a fresh approval id.
std::string write_policy_report(std::string_view reason, std::string_view command, std::string_view host,
                                std::uint16_t port, std::string_view session_id);
// The same with the approval id given (for tests and callers that keep it).
std::string policy_report_with_id(std::string_view approval_id, std::string_view reason, std::string_view command,
                                  std::string_view host, std::uint16_t port, std::string_view session_id);

}  // namespace qv::exec
