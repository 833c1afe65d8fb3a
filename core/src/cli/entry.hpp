// The program's entry: picks the face and hands the command line to the
// dispatcher.
#pragma once

#include <string>
#include <vector>

namespace qv::cli {

// "quivenly 1.4.3", without the line feed.
std::string version_text();

// Runs the command line and returns the process exit status.
int program_main(const std::vector<std::string>& args);

}  // namespace qv::cli
