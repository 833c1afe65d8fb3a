// The agent policy as a command-sending run loads it.
#include "runtime/session/agent_policy_load.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "runtime/logs/program_log.hpp"

namespace qv::runtime {

store::AgentPolicyRead load_agent_policy_reported(const std::filesystem::path& config_dir,
                                                  const std::filesystem::path& log_dir) {
    store::AgentPolicyRead read = store::read_agent_policy(config_dir);
    if (read.problem) {
        write_log_line(log_dir, fmt::format("agent policy ignored: {}; every command needs approval", *read.problem));
        const std::string warning = fmt::format(
            "Warning: {}. Every command needs a person's approval until the file is fixed or removed.\n",
            *read.problem);
        std::fwrite(warning.data(), 1, warning.size(), stderr);
    }
    return read;
}

}  // namespace qv::runtime
