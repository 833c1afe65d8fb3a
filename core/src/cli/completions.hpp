// Shell completion scripts printed by `quivenly completions SHELL`.
#pragma once

#include <optional>
#include <string_view>

#include "cli/args.hpp"

namespace qv::cli {

// The script for "bash", "zsh", or "powershell" / "pwsh" / "ps1" (exact
// names); none for any other name.
std::optional<std::string_view> completion_script(std::string_view shell);

// Prints the script named by the first positional argument (status 0), or
// the usage line on standard error (status 2).
int print_completion_script(const Args& args);

}  // namespace qv::cli
