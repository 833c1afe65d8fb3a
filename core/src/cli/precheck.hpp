// The early option check of the dispatcher for "mcp" and "exec": an option
// those commands do not know is a usage error before anything starts.
#pragma once

#include <optional>

#include "cli/args.hpp"

namespace qv::cli {

// The exit status when the check handled the invocation (after printing its
// message), none when routing goes on. The plink command line joins here
// with its own parser.
std::optional<int> precheck_subcommand_options(const Args& args);

}  // namespace qv::cli
