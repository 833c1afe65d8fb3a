// Answers the page's window and application commands until the full command
// handler is linked in; any other name gets "Command NAME not found".
#pragma once

#include "bridge/page_port.hpp"
#include "shell/app_state.hpp"

namespace qv::window {

class StandInPort final : public app::PageCommandPort {
public:
    explicit StandInPort(shell::AppState& state) : state_(state) {}
    void handle(const app::PageCaller& caller, std::string cmd, std::string args_json,
                app::PageReplyFn reply) override;

private:
    shell::AppState& state_;
};

}  // namespace qv::window
