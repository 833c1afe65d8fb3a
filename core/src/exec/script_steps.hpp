// Words of a command list that the engine treats specially: the enable step
// and the commands that end a session.
#pragma once

#include <string_view>

namespace qv::exec {

// "enable", or "enable " and more (as in "enable 15"); trimmed, any case.
bool is_enable_step(std::string_view step);
// Exactly "end", "exit", "quit" or "logout"; trimmed, any case.
bool is_exit_command(std::string_view command);

}  // namespace qv::exec
