// The bodies kept in the handler itself, the thin runtime commands, and the
// hand-over of the window commands.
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

bool is_window_command(std::string_view cmd) {
    static constexpr std::string_view kRows[] = {
        "open_config_dir", "reveal_path",  "open_window",   "take_window_boot",    "force_minimize",
        "focus_sign_in",   "open_link",    "frontend_log",  "quit_app",            "splash_painted",
        "splash_released", "permit_window_close", "hotkey_note"};
    for (auto r : kRows)
        if (r == cmd) return true;
    return false;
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

Result<std::string> import_sessions_command(const CommandArgs& a) {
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

}  // namespace

CommandHandler::CommandHandler(AppStateView state, WindowCommands& window)
    : state_(std::move(state)), window_(&window) {}

CommandHandler::CommandHandler(AppStateView state) : state_(std::move(state)) {}

void CommandHandler::startup_log(std::string_view line) {
    if (state_.startup_log) return state_.startup_log(line);
    std::string err = fmt::format("quivenly: {}\n", line);
    std::fwrite(err.data(), 1, err.size(), stderr);
    runtime::write_log_line(state_.log_dir, line);
}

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
        state_.spawn([this, row, caller, a = std::move(*decoded), reply = std::move(reply), answer]() mutable {
            answer(reply, run(*row, caller, a));
        });
        return true;
    }
    answer(reply, run(*row, caller, *decoded));
    return true;
}

Result<std::string> CommandHandler::run(const CommandRow& row, const PageCaller& caller, const CommandArgs& a) {
    const std::string_view n = row.name;
    auto& rt = state_.runtime;

    // --- kept in the handler -------------------------------------------------
    if (n == "bootstrap") {
        startup_log("startup bootstrap command begin");
        const auto start = std::chrono::steady_clock::now();
        BootstrapState s = build_bootstrap_state(
            *rt, kProductVersion, [this](std::string_view l) { runtime::write_log_line(state_.log_dir, l); });
        std::string body = json::to_compact(s);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        startup_log(fmt::format("startup bootstrap command end {}ms", ms.count()));
        return body;
    }
    if (n == "send_input") {
        const std::string data = a.text("data");
        const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
        return null_or(rt->send_session_input(a.text("id"), std::span<const std::uint8_t>(p, data.size())));
    }
    if (n == "reconnect_now") return null_or(rt->reconnect_session_now(a.text("id")));
    if (n == "stop_tail") {
        // A tail holds its flag from the map; raising it and dropping the
        // entry stops a running tail and leaves nothing behind otherwise.
        const std::string id = a.text("id");
        rt->stop_flag(id)->store(true);
        rt->drop_stop_flag(id);
        return std::string(kNull);
    }
    if (n == "cancel_network_tool") {
        const std::string kind = a.text("kind");
        if (kind == "ping") flags_.ping_cancel = true;
        else if (kind == "trace") flags_.trace_cancel = true;
        else if (kind == "scan") flags_.scan_cancel = true;
        return std::string(kNull);
    }
    if (n == "summarize_max") {
        std::vector<AttemptReport> reports;
        if (const auto* v = a.value("results")) (void)json::Codec<std::vector<AttemptReport>>::read(*v, reports);
        return json::to_compact(runtime::open_sessions_summary(reports));
    }
    if (n == "import_sessions") return import_sessions_command(a);

    // --- one runtime operation each ------------------------------------------
    if (n == "ack_output") return null_or(rt->page_wrote_session_output(a.text("id"), a.integer("seq")));
    if (n == "resize") return null_or(rt->resize_session(a.text("id"), a.u16("cols"), a.u16("rows")));
    if (n == "disconnect") return null_or(rt->close_session(a.text("id")));
    if (n == "cancel_reconnect") return null_or(rt->cancel_session_reconnect(a.text("id")));
    if (n == "stop_capture") return null_or(rt->stop_session_capture(a.text("id")));
    if (n == "replay") {
        auto chunk = rt->session_output_text(a.text("id"));
        if (!chunk) return chunk.error();
        return json::to_compact(*chunk);
    }
    if (n == "answer_auth") return null_or(rt->answer_sign_in_prompt(a.text("id"), a.text_list("answers")));
    if (n == "answer_agent_write") return null_or(rt->answer_approval_request(a.text("id"), a.flag("allow")));
    if (n == "preapprove_agent_session") {
        rt->add_preapproved_session(a.text("id"));
        return std::string(kNull);
    }

    // --- the window and application commands ---------------------------------
    if (state_.window_router && is_window_command(n)) {
        json::Writer w;
        w.begin_object();
        for (const ArgRow& arg : row.args) {
            if (!a.value(arg.key)) continue;
            w.key(arg.key);
            w.value(*a.value(arg.key));
        }
        w.end_object();
        auto r = state_.window_router(caller, n, w.str());
        if (!r) return make_error(fmt::format("Command {} not found", n));
        if (!r->ok) return make_error(std::move(r->body));
        return r->body.empty() ? std::string(kNull) : std::move(r->body);
    }
    if (is_window_command(n) && !window_) return make_error(fmt::format("Command {} not found", n));
    if (n == "open_config_dir") return null_or(window_->open_config_dir());
    if (n == "reveal_path") return null_or(window_->reveal_path(a.text("path")));
    if (n == "open_window") {
        auto label = window_->open_window(a.any("boot"));
        if (!label) return label.error();
        return json_text(*label);
    }
    if (n == "take_window_boot") return json::dump(window_->take_window_boot(caller));
    if (n == "force_minimize") return null_or(window_->force_minimize(caller));
    if (n == "focus_sign_in") return null_or(window_->focus_sign_in(caller));
    if (n == "open_link") return null_or(window_->open_link(a.text("url")));
    if (n == "frontend_log") return null_or(window_->frontend_log(a.text("message")));
    if (n == "quit_app") return null_or(window_->quit_app());
    if (n == "splash_painted") return json_bool(window_->splash_painted());
    if (n == "splash_released") return json_bool(window_->splash_released());
    if (n == "permit_window_close") return null_or(window_->permit_window_close());
    if (n == "hotkey_note") return json_text(window_->hotkey_note());

    // The commands thin over the engine, by group.
    const CommandContext ctx{state_, flags_, caller};
    for (auto group : {run_session_commands, run_typing_commands, run_tool_commands, run_store_commands,
                       run_file_commands})
        if (auto out = group(ctx, n, a)) return std::move(*out);

    // Decoded by the table, but their bodies come later.
    return make_error(not_in_build_text(n));
}

}  // namespace qv::app
