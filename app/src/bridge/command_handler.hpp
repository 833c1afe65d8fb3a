// The program's page command handler: recognises a command name, takes its
// arguments, runs it (at once, or as a task for the commands that may wait)
// and answers through the call's reply.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "bridge/command_args.hpp"
#include "bridge/command_table.hpp"
#include "bridge/page_port.hpp"
#include "bridge/window_commands.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace qv::app {

// The product version the page is told at start-up.
inline constexpr std::string_view kProductVersion = "1.4.3";

// Set by cancel_network_tool; each tool run clears its flag before it starts.
struct NetworkToolFlags {
    std::atomic<bool> ping_cancel{false};
    std::atomic<bool> trace_cancel{false};
    std::atomic<bool> scan_cancel{false};
};

// "The {name} command has no handler in this window."
std::string not_in_build_text(std::string_view name);

class CommandHandler {
public:
    CommandHandler(AppStateView state, WindowCommands& window);
    // For a window layer that answers its commands through
    // `state.window_router` alone.
    explicit CommandHandler(AppStateView state);

    // False for a name that is not a command (nothing is answered then);
    // otherwise the answer goes through `reply`, exactly once.
    bool invoke(const PageCaller& caller, std::string_view name, const json::Value& args, PageReplyFn reply);

    NetworkToolFlags& tool_flags() { return flags_; }
    const AppStateView& state() const { return state_; }

private:
    // A command's outcome through its row's body: the JSON text of its
    // value, or its error text.
    Result<std::string> run(const CommandRow& row, const PageCaller& caller, const CommandArgs& args);

    AppStateView state_;
    WindowCommands* window_ = nullptr;
    NetworkToolFlags flags_;
};

}  // namespace qv::app
