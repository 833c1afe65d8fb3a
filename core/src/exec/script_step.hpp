// One step of a command script from its text: a command line, a break
// ("!break" or "--break") or a pause ("!sleep 500", "!sleep 500ms").
#pragma once

#include <optional>
#include <string_view>

#include "base/text.hpp"

namespace qv::exec {

// None for a text that is blank after trimming; a pause whose count is not a
// whole number of milliseconds stays a command line.
std::optional<ScriptStep> parse_script_step(std::string_view text);

}  // namespace qv::exec
