// The page commands that are thin over the engine: connecting and the
// session commands, typing, network tools, settings and saved sessions,
// files, keys, inventory and diff. One body per command; the handler's
// dispatch table names each beside its row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/command_args.hpp"
#include "bridge/command_table.hpp"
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
    const CommandRow& row;
    // Null for a window layer that answers its commands through
    // `state.window_router` alone.
    WindowCommands* window = nullptr;
};

// One command's body: the JSON text of its value, or its error text.
using CommandFn = Result<std::string> (*)(const CommandContext& ctx, const CommandArgs& a);

// connect, the session log switch and the log tail of a view.
Result<std::string> connect_command(const CommandContext& ctx, const CommandArgs& a);
Result<std::string> set_logging_command(const CommandContext& ctx, const CommandArgs& a);
Result<std::string> start_tail_command(const CommandContext& ctx, const CommandArgs& a);
// Paced sending, safe paste and its control, and the break signal.
Result<std::string> send_paced_command(const CommandContext& ctx, const CommandArgs& a);
Result<std::string> safe_paste_command(const CommandContext& ctx, const CommandArgs& a);
Result<std::string> paste_control_command(const CommandContext& ctx, const CommandArgs& a);
Result<std::string> send_break_command(const CommandContext& ctx, const CommandArgs& a);
// The network-tool panel.
Result<std::string> refresh_adapters_command(const CommandContext& ctx, const CommandArgs& a);
Result<std::string> capture_prerequisites_command(const CommandContext& ctx, const CommandArgs& a);
Result<std::string> capture_nics_command(const CommandContext& ctx, const CommandArgs& a);
Result<std::string> ping_command(const CommandContext& ctx, const CommandArgs& a);
Result<std::string> trace_command(const CommandContext& ctx, const CommandArgs& a);
Result<std::string> scan_command(const CommandContext& ctx, const CommandArgs& a);
Result<std::string> open_in_wireshark_command(const CommandContext& ctx, const CommandArgs& a);
// Settings, the saved-session tree and the recent connections.
Result<std::string> save_settings_command(const CommandContext& ctx, const CommandArgs& a);
Result<std::string> save_sessions_command(const CommandContext& ctx, const CommandArgs& a);
Result<std::string> forget_recent_command(const CommandContext& ctx, const CommandArgs& a);
Result<std::string> clear_recents_command(const CommandContext& ctx, const CommandArgs& a);
// File transfer, key generation, inventory sync and the structured diff.
Result<std::string> sftp_copy_command(const CommandContext& ctx, const CommandArgs& a);
Result<std::string> generate_key_command(const CommandContext& ctx, const CommandArgs& a);
Result<std::string> inventory_sync_command(const CommandContext& ctx, const CommandArgs& a);
Result<std::string> diff_command(const CommandContext& ctx, const CommandArgs& a);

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
