// The early option check of the dispatcher for "mcp", "exec" and "plink": an
// option those commands do not know is a usage error before anything starts.
#pragma once

#include <optional>

#include "cli/args.hpp"

namespace qv::cli {

// The exit status when the check handled the invocation (after printing its
// message), none when routing goes on. The plink command line is parsed
// here whole, its help printed, and the parse kept for the run.
std::optional<int> precheck_subcommand_options(const Args& args);

}  // namespace qv::cli
