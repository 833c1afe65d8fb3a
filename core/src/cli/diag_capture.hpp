// `quivenly --diag-capture [--out FILE]`: one plain-text report of what the
// capture machinery sees here, ending with a short capture start that is
// stopped at once. Written to the file and printed.
#pragma once

#include "cli/args.hpp"

namespace qv::cli {

// 0 when capture is ready and the start attempt succeeded, else 1.
int run_diag_capture(const Args& args);

}  // namespace qv::cli
