// Loading "agent-policy.json" for a run that sends commands on an agent's
// behalf: a damaged file is reported once to the program log and once on
// standard error, and its damage travels with the policy so every command
// is then held.
#pragma once

#include <filesystem>

#include "store/store.hpp"

namespace qv::runtime {

// `config_dir` holds the policy; `log_dir` the program log.
store::AgentPolicyRead load_agent_policy_reported(const std::filesystem::path& config_dir,
                                                  const std::filesystem::path& log_dir);

}  // namespace qv::runtime
