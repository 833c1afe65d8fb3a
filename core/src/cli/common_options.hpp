// Options that several subcommands read the same way, with their QUIVENLY_*
// stand-ins for unattended runs: the wait timeout and the session log.
#pragma once

#include <cstdint>

#include "cli/args.hpp"
#include "records/connect_request.hpp"

namespace qv::cli {

// Wait timeout in whole seconds: "--timeout" when it is a number, else
// QUIVENLY_TIMEOUT when that is a number, else 8. Never fails.
std::uint64_t timeout_option(const Args& args);

// "--no-log" first (logging off), then "--log FILE" or, when the option has
// no value, QUIVENLY_LOG if set at all (logging on with that path, an empty
// one leaving the name to the runtime), then "--raw". Never fails.
void log_options(ConnectRequest& request, const Args& args);

}  // namespace qv::cli
