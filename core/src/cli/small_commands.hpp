// `quivenly change` (a change plan printed, never sent) and `quivenly
// keygen` (a new SSH key pair, never over an existing file).
#pragma once

#include <cstdint>

#include "cli/args.hpp"

namespace qv::cli {

int run_change_command(const Args& args);
int run_keygen_command(const Args& args);

// The commit-confirmed window: 1 to 10 minutes, 5 when unreadable.
std::uint32_t change_minutes(const Args& args);

}  // namespace qv::cli
