// connect, the session log switch and the log tail of a view.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "bridge/built_commands.hpp"
#include "records/session_records.hpp"
#include "runtime/logs/program_log.hpp"
#include "runtime/logs/session_log.hpp"
#include "runtime/session/session_open.hpp"
#include "runtime/session/session_runtime.hpp"

namespace qv::app {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kTailPoll = 250ms;

}  // namespace

Result<std::string> connect_command(const CommandContext& ctx, const CommandArgs& a) {
    const AppStateView& state = ctx.state;
    ConnectRequest request;
    if (const auto* v = a.value("request")) (void)json::Codec<ConnectRequest>::read(*v, request);
    runtime::OpenOptions options;
    options.resolve_credentials = runtime::credential_reference_resolver();
    // The open checks the profile, resolves the credential (the typed
    // password masked in its failure), drops a serial capture with a notice,
    // enters the session and waits within wallTimeoutS. A session that got
    // through after the deadline closes itself with its reason.
    auto outcome = runtime::open_session(state.runtime, std::move(request), options);
    ConnectOutcome reply = std::holds_alternative<SessionInfo>(outcome)
                               ? connect_opened(std::get<SessionInfo>(std::move(outcome)))
                               : connect_failed(std::get<ConnectFailure>(std::move(outcome)));
    if (reply.ok && reply.session && state.session_opened)
        state.session_opened(ctx.caller, reply.session->id, json::to_compact(*reply.session));
    return json::to_compact(reply);
}

namespace {

std::string current_log_path(runtime::SessionRuntime& rt, std::string_view id) {
    for (const auto& s : rt.list_live_sessions())
        if (s.id == id) return s.logPath;
    return {};
}

}  // namespace

Result<std::string> set_logging_command(const CommandContext& ctx, const CommandArgs& a) {
    auto& rt = *ctx.state.runtime;
    const std::string id = a.text("id");
    const bool on = a.flag("enabled");
    auto protocol = rt.session_protocol(id);
    if (!protocol) return protocol.error();
    std::string path;
    if (on) {
        // Named after the host, or for a serial line after its port (the
        // title of a serial session).
        std::string where;
        for (const auto& s : rt.list_live_sessions())
            if (s.id == id) where = *protocol == Protocol::Serial ? s.title : s.host;
        auto log = runtime::create_session_log(rt.settings().log_dir, where);
        if (!log) return make_error(fmt::format("Could not open a log file: {}", log.error().message));
        path = log->path.string();
        log->file.close();  // the session opens it again for appending
    } else {
        path = current_log_path(rt, id);
    }
    if (auto st = rt.send_session_command(id, runtime::cmd::SetLogging{on ? path : std::string(), on}); !st)
        return st.error();
    rt.set_log_path(id, path, on);
    LogStateReply reply{on, path};
    return json::to_compact(reply);
}

namespace {

std::vector<std::string> split_text_lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t cut = text.find('\n', from);
        if (cut == std::string::npos) cut = text.size();
        out.push_back(text.substr(from, cut - from));
        from = cut + 1;
    }
    return out;
}

// Follows `path` from `offset` until the view's flag is raised or the
// runtime is gone; each batch of new lines is one "tail" event.
void follow_log(std::weak_ptr<runtime::SessionRuntime> weak, std::string view, fs::path path, std::uintmax_t offset,
                std::shared_ptr<std::atomic<bool>> stop) {
    runtime::TailState tail;
    while (!stop->load()) {
        std::this_thread::sleep_for(kTailPoll);
        auto rt = weak.lock();
        if (!rt || stop->load()) return;
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        if (ec) continue;
        if (size < offset) offset = 0;  // the file was cut or replaced
        if (size == offset) continue;
        std::ifstream in(path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        std::string chunk(static_cast<std::size_t>(size - offset), '\0');
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        chunk.resize(static_cast<std::size_t>(in.gcount()));
        offset += chunk.size();
        auto ops = runtime::split_tail_text(tail, chunk);
        if (!ops.empty()) rt->send_event(events::Tail{view, std::move(ops)});
    }
}

}  // namespace

Result<std::string> start_tail_command(const CommandContext& ctx, const CommandArgs& a) {
    const AppStateView& state = ctx.state;
    const std::string view = a.text("id");
    const std::string path = a.text("path");
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return make_error(fmt::format("Log file not found: {}", path));
    const auto offset = fs::file_size(path, ec);
    auto text = runtime::tail_log(path);
    if (!text) return text.error();
    auto& rt = state.runtime;
    // One tail per view: a new one ends the earlier.
    rt->stop_flag(view)->store(true);
    rt->drop_stop_flag(view);
    auto stop = rt->stop_flag(view);
    // Detached: a tail follows its file until stopped; it owns its copies,
    // its flag and only a weak reference to the runtime.
    std::thread(follow_log, std::weak_ptr<runtime::SessionRuntime>(rt), view, fs::path(path), ec ? 0 : offset,
                stop)
        .detach();
    return json::to_compact(split_text_lines(*text));
}

Result<std::string> null_reply(const Status& st) {
    if (!st) return st.error();
    return std::string("null");
}

std::string json_text_value(std::string_view s) {
    json::Writer w;
    w.string(s);
    return w.take();
}

void emit_page_event(const AppStateView& state, const RuntimeEvent& event) {
    if (state.emit_quiven) return state.emit_quiven(runtime_event_json(event));
    if (state.runtime) state.runtime->send_event(event);
}

}  // namespace qv::app
