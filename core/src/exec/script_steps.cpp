// Enable steps and exit commands.
#include "exec/script_steps.hpp"

#include <string>

#include "exec/device_text.hpp"

namespace qv::exec {

bool is_enable_step(std::string_view step) {
    const std::string t = lower(trim(step));
    return t == "enable" || starts_with(t, "enable ");
}

bool is_exit_command(std::string_view command) {
    const std::string t = lower(trim(command));
    return t == "end" || t == "exit" || t == "quit" || t == "logout";
}

}  // namespace qv::exec
