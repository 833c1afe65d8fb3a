// The asynchronous dispatcher: the commands that open sessions, run as one
// task on the command runner.
#pragma once

#include <asio/awaitable.hpp>

#include "cli/args.hpp"

namespace qv::cli {

// Routes on the first argument (always present) and yields the exit status.
asio::awaitable<int> run_async_command(Args args);

}  // namespace qv::cli
