// `quivenly diff LEFT RIGHT`: a line diff of two saved outputs, or with
// --structured a comparison of the keyed records read from them.
#pragma once

#include <string>
#include <vector>

#include "cli/args.hpp"

namespace qv::cli {

// 0 no difference, 1 a difference (or an unreadable input), 2 bad usage.
int run_diff_command(const Args& args);

// The body of a line diff after its two header lines: "@@ -1,L +1,R @@"
// and the lines marked " ", "-" or "+"; empty when the lists are equal.
// Sides over 400 lines are shown as all removed, then all added.
std::string line_diff_body(const std::vector<std::string>& left, const std::vector<std::string>& right);

}  // namespace qv::cli
