// The bodies kept in the handler itself, the thin runtime commands, the
// hand-over of the window commands, and the dispatch table that gives each
// row of the command table its body.
#include "bridge/command_handler.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "bridge/bootstrap_state.hpp"
#include "bridge/built_commands.hpp"
#include "bridge/command_args.hpp"
#include "sources/import.hpp"
#include "records/json_fields.hpp"
#include "records/session_records.hpp"
#include "net/connect_failure.hpp"
#include "runtime/logs/program_log.hpp"
#include "runtime/session/session_runtime.hpp"

namespace qv::app {

std::string not_in_build_text(std::string_view name) {
    return fmt::format("The {} command has no handler in this window.", name);
}

namespace {

constexpr std::string_view kNull = "null";

Result<std::string> null_or(const Status& st) {
    if (!st) return st.error();
    return std::string(kNull);
}

Result<std::string> json_text(std::string_view s) {
    json::Writer w;
    w.string(s);
    return w.take();
}

Result<std::string> json_bool(bool b) { return std::string(b ? "true" : "false"); }

// --- kept in the handler -----------------------------------------------------

void startup_log(const AppStateView& state, std::string_view line) {
    if (state.startup_log) return state.startup_log(line);
    std::string err = fmt::format("quivenly: {}\n", line);
    std::fwrite(err.data(), 1, err.size(), stderr);
    runtime::write_log_line(state.log_dir, line);
}

Result<std::string> bootstrap_command(const CommandContext& ctx, const CommandArgs&) {
    const AppStateView& state = ctx.state;
    startup_log(state, "startup bootstrap command begin");
    const auto start = std::chrono::steady_clock::now();
    BootstrapState s = build_bootstrap_state(
        *state.runtime, kProductVersion, [&state](std::string_view l) { runtime::write_log_line(state.log_dir, l); });
    std::string body = json::to_compact(s);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    startup_log(state, fmt::format("startup bootstrap command end {}ms", ms.count()));
    return body;
}

Result<std::string> send_input_command(const CommandContext& ctx, const CommandArgs& a) {
    const std::string data = a.text("data");
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
    return null_or(ctx.state.runtime->send_session_input(a.text("id"), std::span<const std::uint8_t>(p, data.size())));
}

Result<std::string> stop_tail_command(const CommandContext& ctx, const CommandArgs& a) {
    // A tail holds its flag from the map; raising it and dropping the
    // entry stops a running tail and leaves nothing behind otherwise.
    const std::string id = a.text("id");
    ctx.state.runtime->stop_flag(id)->store(true);
    ctx.state.runtime->drop_stop_flag(id);
    return std::string(kNull);
}

Result<std::string> cancel_network_tool_command(const CommandContext& ctx, const CommandArgs& a) {
    const std::string kind = a.text("kind");
    if (kind == "ping") ctx.flags.ping_cancel = true;
    else if (kind == "trace") ctx.flags.trace_cancel = true;
    else if (kind == "scan") ctx.flags.scan_cancel = true;
    return std::string(kNull);
}

Result<std::string> summarize_max_command(const CommandContext&, const CommandArgs& a) {
    std::vector<AttemptReport> reports;
    if (const auto* v = a.value("results")) (void)json::Codec<std::vector<AttemptReport>>::read(*v, reports);
    return json::to_compact(net::open_sessions_summary(reports));
}

Result<std::string> import_sessions_command(const CommandContext&, const CommandArgs& a) {
    const std::string path = a.text("path");
    // The import's own reader: a UTF-16 .reg export reads as its text.
    auto text = read_import_file(path);
    if (!text) return make_error(fmt::format("Could not read {}: {}", path, text.error().message));
    auto parsed = qv::import_sessions(a.text("source"), *text);
    if (!parsed) return parsed.error();
    std::string summary = import_summary_text(*parsed);
    if (a.flag("dryRun")) return json_text(summary + "\ndry-run: sessions were not saved");
    auto saved = save_imported_sessions(*parsed);
    if (!saved) return saved.error();
    return json_text(summary);
}

// --- one runtime operation each ----------------------------------------------

Result<std::string> ack_output_command(const CommandContext& ctx, const CommandArgs& a) {
    return null_or(ctx.state.runtime->page_wrote_session_output(a.text("id"), a.integer("seq")));
}
Result<std::string> resize_command(const CommandContext& ctx, const CommandArgs& a) {
    return null_or(ctx.state.runtime->resize_session(a.text("id"), a.u16("cols"), a.u16("rows")));
}
Result<std::string> disconnect_command(const CommandContext& ctx, const CommandArgs& a) {
    return null_or(ctx.state.runtime->close_session(a.text("id")));
}
Result<std::string> reconnect_now_command(const CommandContext& ctx, const CommandArgs& a) {
    return null_or(ctx.state.runtime->reconnect_session_now(a.text("id")));
}
Result<std::string> cancel_reconnect_command(const CommandContext& ctx, const CommandArgs& a) {
    return null_or(ctx.state.runtime->cancel_session_reconnect(a.text("id")));
}
Result<std::string> stop_capture_command(const CommandContext& ctx, const CommandArgs& a) {
    return null_or(ctx.state.runtime->stop_session_capture(a.text("id")));
}
Result<std::string> replay_command(const CommandContext& ctx, const CommandArgs& a) {
    auto chunk = ctx.state.runtime->session_output_text(a.text("id"));
    if (!chunk) return chunk.error();
    return json::to_compact(*chunk);
}
Result<std::string> answer_auth_command(const CommandContext& ctx, const CommandArgs& a) {
    return null_or(ctx.state.runtime->answer_sign_in_prompt(a.text("id"), a.text_list("answers")));
}
Result<std::string> answer_agent_write_command(const CommandContext& ctx, const CommandArgs& a) {
    return null_or(ctx.state.runtime->answer_approval_request(a.text("id"), a.flag("allow")));
}
Result<std::string> preapprove_command(const CommandContext& ctx, const CommandArgs& a) {
    ctx.state.runtime->add_preapproved_session(a.text("id"));
    return std::string(kNull);
}

// --- the window and application commands -------------------------------------

using WindowBody = Result<std::string> (*)(WindowCommands& w, const PageCaller& caller, const CommandArgs& a);

// A window layer with a router answers these by name, with the decoded
// arguments as a JSON object; otherwise the window's own commands do.
template <WindowBody Body>
Result<std::string> window_command(const CommandContext& ctx, const CommandArgs& a) {
    const std::string_view n = ctx.row.name;
    if (ctx.state.window_router) {
        json::Writer w;
        w.begin_object();
        for (const ArgRow& arg : ctx.row.args) {
            if (!a.value(arg.key)) continue;
            w.key(arg.key);
            w.value(*a.value(arg.key));
        }
        w.end_object();
        auto r = ctx.state.window_router(ctx.caller, n, w.str());
        if (!r) return make_error(fmt::format("Command {} not found", n));
        if (!r->ok) return make_error(std::move(r->body));
        return r->body.empty() ? std::string(kNull) : std::move(r->body);
    }
    if (!ctx.window) return make_error(fmt::format("Command {} not found", n));
    return Body(*ctx.window, ctx.caller, a);
}

Result<std::string> open_config_dir(WindowCommands& w, const PageCaller&, const CommandArgs&) {
    return null_or(w.open_config_dir());
}
Result<std::string> reveal_path(WindowCommands& w, const PageCaller&, const CommandArgs& a) {
    return null_or(w.reveal_path(a.text("path")));
}
Result<std::string> open_window(WindowCommands& w, const PageCaller&, const CommandArgs& a) {
    auto label = w.open_window(a.any("boot"));
    if (!label) return label.error();
    return json_text(*label);
}
Result<std::string> take_window_boot(WindowCommands& w, const PageCaller& caller, const CommandArgs&) {
    return json::dump(w.take_window_boot(caller));
}
Result<std::string> force_minimize(WindowCommands& w, const PageCaller& caller, const CommandArgs&) {
    return null_or(w.force_minimize(caller));
}
Result<std::string> focus_sign_in(WindowCommands& w, const PageCaller& caller, const CommandArgs&) {
    return null_or(w.focus_sign_in(caller));
}
Result<std::string> open_link(WindowCommands& w, const PageCaller&, const CommandArgs& a) {
    return null_or(w.open_link(a.text("url")));
}
Result<std::string> frontend_log(WindowCommands& w, const PageCaller&, const CommandArgs& a) {
    return null_or(w.frontend_log(a.text("message")));
}
Result<std::string> quit_app(WindowCommands& w, const PageCaller&, const CommandArgs&) { return null_or(w.quit_app()); }
Result<std::string> splash_painted(WindowCommands& w, const PageCaller&, const CommandArgs&) {
    return json_bool(w.splash_painted());
}
Result<std::string> splash_released(WindowCommands& w, const PageCaller&, const CommandArgs&) {
    return json_bool(w.splash_released());
}
Result<std::string> permit_window_close(WindowCommands& w, const PageCaller&, const CommandArgs&) {
    return null_or(w.permit_window_close());
}
Result<std::string> hotkey_note(WindowCommands& w, const PageCaller&, const CommandArgs&) {
    return json_text(w.hotkey_note());
}

// --- dispatch ------------------------------------------------------------------

struct CommandEntry {
    std::string_view name;
    CommandFn run;
    bool window = false;  // answered by the window layer
};

// One body per row of the command table, in its order.
constexpr CommandEntry kHandlers[] = {
    {"bootstrap", bootstrap_command},
    {"connect", connect_command},
    {"send_input", send_input_command},
    {"resize", resize_command},
    {"disconnect", disconnect_command},
    {"reconnect_now", reconnect_now_command},
    {"cancel_reconnect", cancel_reconnect_command},
    {"send_paced", send_paced_command},
    {"safe_paste", safe_paste_command},
    {"safe_paste_control", paste_control_command},
    {"send_break", send_break_command},
    {"sftp_copy", sftp_copy_command},
    {"set_logging", set_logging_command},
    {"replay", replay_command},
    {"start_tail", start_tail_command},
    {"stop_tail", stop_tail_command},
    {"answer_auth", answer_auth_command},
    {"answer_agent_write", answer_agent_write_command},
    {"preapprove_agent_session", preapprove_command},
    {"refresh_adapters", refresh_adapters_command},
    {"capture_prerequisites", capture_prerequisites_command},
    {"capture_nics", capture_nics_command},
    {"ping_host", ping_command},
    {"trace_host", trace_command},
    {"scan_ports", scan_command},
    {"stop_capture", stop_capture_command},
    {"open_in_wireshark", open_in_wireshark_command},
    {"cancel_network_tool", cancel_network_tool_command},
    {"save_settings", save_settings_command},
    {"save_sessions", save_sessions_command},
    {"import_sessions", import_sessions_command},
    {"inventory_sync", inventory_sync_command},
    {"summarize_max", summarize_max_command},
    {"structured_diff", diff_command},
    {"forget_recent", forget_recent_command},
    {"clear_recents", clear_recents_command},
    {"generate_ssh_key", generate_key_command},
    {"open_config_dir", window_command<open_config_dir>, true},
    {"reveal_path", window_command<reveal_path>, true},
    {"open_window", window_command<open_window>, true},
    {"take_window_boot", window_command<take_window_boot>, true},
    {"force_minimize", window_command<force_minimize>, true},
    {"focus_sign_in", window_command<focus_sign_in>, true},
    {"open_link", window_command<open_link>, true},
    {"frontend_log", window_command<frontend_log>, true},
    {"quit_app", window_command<quit_app>, true},
    {"splash_painted", window_command<splash_painted>, true},
    {"splash_released", window_command<splash_released>, true},
    {"permit_window_close", window_command<permit_window_close>, true},
    {"hotkey_note", window_command<hotkey_note>, true},
    {"ack_output", ack_output_command},
};

// Every entry names a function, so only the names and their order are
// checked (a function's address is no constant under the sanitizers).
constexpr bool handlers_match_rows() {
    const auto& rows = command_rows::kTable;
    if (std::size(kHandlers) != std::size(rows)) return false;
    for (std::size_t i = 0; i < std::size(rows); ++i)
        if (kHandlers[i].name != rows[i].name) return false;
    return true;
}
static_assert(handlers_match_rows(), "one handler per command, in the command table's order");

const CommandEntry* entry_for(const CommandRow& row) {
    const auto rows = command_table();
    if (&row < rows.data() || &row >= rows.data() + rows.size()) return nullptr;
    return &kHandlers[static_cast<std::size_t>(&row - rows.data())];
}

}  // namespace

bool is_window_command(std::string_view cmd) {
    const CommandRow* row = find_command(cmd);
    const CommandEntry* e = row ? entry_for(*row) : nullptr;
    return e && e->window;
}

CommandHandler::CommandHandler(AppStateView state, WindowCommands& window)
    : state_(std::move(state)), window_(&window) {}

CommandHandler::CommandHandler(AppStateView state) : state_(std::move(state)) {}

bool CommandHandler::invoke(const PageCaller& caller, std::string_view name, const json::Value& args,
                            PageReplyFn reply) {
    const CommandRow* row = find_command(name);
    if (!row) return false;
    auto decoded = decode_command_args(*row, args);
    if (!decoded) {
        reply(PageReply{false, decoded.error().message});
        return true;
    }
    auto answer = [](PageReplyFn& r, Result<std::string> out) {
        if (out) r(PageReply{true, std::move(*out)});
        else r(PageReply{false, out.error().message});
    };
    if (row->kind == CommandKind::Async && state_.spawn) {
        auto shared_reply = std::make_shared<PageReplyFn>(std::move(reply));
        const bool taken = state_.spawn([this, row, caller, a = std::move(*decoded), shared_reply, answer]() mutable {
            answer(*shared_reply, run(*row, caller, a));
        });
        if (!taken) (*shared_reply)(PageReply{false, std::string(kCallsBusy)});
        return true;
    }
    answer(reply, run(*row, caller, *decoded));
    return true;
}

Result<std::string> CommandHandler::run(const CommandRow& row, const PageCaller& caller, const CommandArgs& a) {
    const CommandEntry* e = entry_for(row);
    if (!e) return make_error(not_in_build_text(row.name));
    const CommandContext ctx{state_, flags_, caller, row, window_};
    return e->run(ctx, a);
}

}  // namespace qv::app
