// Outcome words and refusal reasons of the agent write-approval wait.
#pragma once

#include <optional>
#include <string_view>

#include "runtime/session/session_runtime.hpp"

namespace qv::runtime {

// The program-log word of an outcome: "approved", "denied", "timed-out" or
// "denied: no terminal".
std::string_view approval_outcome_word(ApprovalOutcome outcome);

// The sentence that says why no approval came; none for Approved.
std::optional<std::string_view> approval_refusal_reason(ApprovalOutcome outcome);

}  // namespace qv::runtime
