// `quivenly break SESSION_ID [--ms 300]`: a break to a session that another
// process (the window or headless mode) holds, sent through its local API.
#pragma once

#include "cli/args.hpp"

namespace qv::cli {

// 0 the API accepted the break (its body on standard output); 1 the API is
// off, unreachable or refused; 2 no session id.
int run_break_command(const Args& args);

}  // namespace qv::cli
