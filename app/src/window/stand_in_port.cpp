#include "window/stand_in_port.hpp"

#include "shell/window_commands.hpp"

namespace qv::window {

void StandInPort::handle(const app::PageCaller& caller, std::string cmd, std::string args_json,
                         app::PageReplyFn reply) {
    if (auto answer = shell::answer_window_command(state_, caller, cmd, args_json)) {
        reply(std::move(*answer));
        return;
    }
    reply({false, "Command " + cmd + " not found"});
}

}  // namespace qv::window
