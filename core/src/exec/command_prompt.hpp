// Whether one line of device output is a command prompt (router#, switch>,
// build-box:~$) rather than a login question, a pager or plain output.
#pragma once

#include <string_view>

namespace qv::exec {

bool is_command_prompt_line(std::string_view line);

}  // namespace qv::exec