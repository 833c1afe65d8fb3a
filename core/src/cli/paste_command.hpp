// `quivenly paste`: a configuration typed into a device line by line
// through the safe paste, with the pause dialogue at a terminal.
#pragma once

#include <asio/awaitable.hpp>

#include "cli/args.hpp"
#include "base/result.hpp"
#include "runtime/session/safe_paste_plan.hpp"

namespace qv::cli {

asio::awaitable<int> paste_command(Args args);

// The text from --file, else piped standard input.
Result<std::string> read_paste_text(const Args& args, bool stdin_is_terminal);
Result<runtime::PasteOptions> paste_options(const Args& args);

}  // namespace qv::cli
