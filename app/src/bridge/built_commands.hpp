// The page commands that are thin over the engine: connecting and the
// session commands, typing, network tools, settings and saved sessions,
// files, keys, inventory and diff. Each group answers the names it knows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bridge/command_args.hpp"
#include "bridge/page_port.hpp"
#include "bridge/window_commands.hpp"
#include "base/result.hpp"
#include "records/runtime_event.hpp"

namespace qv::app {

struct NetworkToolFlags;

struct CommandContext {
    const AppStateView& state;
    NetworkToolFlags& flags;
    const PageCaller& caller;
};

// nullopt: the name is not one of the group's commands.
using CommandOutcome = std::optional<Result<std::string>>;

CommandOutcome run_session_commands(const CommandContext& ctx, std::string_view name, const CommandArgs& a);
CommandOutcome run_typing_commands(const CommandContext& ctx, std::string_view name, const CommandArgs& a);
CommandOutcome run_tool_commands(const CommandContext& ctx, std::string_view name, const CommandArgs& a);
CommandOutcome run_store_commands(const CommandContext& ctx, std::string_view name, const CommandArgs& a);
CommandOutcome run_file_commands(const CommandContext& ctx, std::string_view name, const CommandArgs& a);

// Shared by the groups.
Result<std::string> null_reply(const Status& st);
std::string json_text_value(std::string_view s);
// An event straight to the page (the state's emitter), else through the
// runtime's event channel.
void emit_page_event(const AppStateView& state, const RuntimeEvent& event);

}  // namespace qv::app
