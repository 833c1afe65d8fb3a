// `quivenly scan`, `quivenly ping` and `quivenly trace`: the network tools
// from a shell. None opens a session or reads the configuration folder.
#pragma once

#include "cli/args.hpp"

namespace qv::cli {

int run_scan_command(const Args& args);
int run_ping_command(const Args& args);
int run_trace_command(const Args& args);

}  // namespace qv::cli
