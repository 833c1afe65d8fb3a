// The page commands that are thin over the engine: connecting and the
// session commands, typing, network tools, settings and saved sessions,
// files, keys, inventory and diff. Each group answers the names it knows.
#pragma once

#include <cstdint>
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

// The small rules of the commands, for their tests.
// The scan's per-connection wait: 0..100 ms give 100, above 5000 gives 5000.
std::uint64_t scan_timeout_ms(std::uint64_t asked);
// Probes in flight: 0 gives 1, above 128 gives 128.
unsigned scan_concurrency(std::uint64_t asked);
// The host part of a report's file name: every character but ASCII letters,
// digits, "-" and "." becomes "_".
std::string report_host_part(std::string_view host);
// The local API token saved: without `regenerate` a stored token stays;
// with it a non-blank incoming one (trimmed) replaces it.
std::string pick_api_token(std::string_view incoming, std::string_view stored, bool regenerate);

// Shared by the groups.
Result<std::string> null_reply(const Status& st);
std::string json_text_value(std::string_view s);
// An event straight to the page (the state's emitter), else through the
// runtime's event channel.
void emit_page_event(const AppStateView& state, const RuntimeEvent& event);

}  // namespace qv::app
