// The asynchronous dispatcher: the commands that open sessions, run as one
// task on the command runner.
#pragma once

#include <asio/awaitable.hpp>

#include "cli/args.hpp"

namespace qv::cli {

// Routes on the first argument (always present) and yields the exit status.
asio::awaitable<int> run_async_command(Args args);

// "quivenly NAME is not available in this build yet." on standard error;
// status 1. Each command drops its call as it lands.
int not_available(std::string_view name);

}  // namespace qv::cli
