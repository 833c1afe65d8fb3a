// Routes that type into a device. Approval waits and pastes block, so each
// runs on a thread of its own, off the I/O threads.
#include "api/typing_routes.hpp"

#include <chrono>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "api/http.hpp"
#include "api/routes.hpp"
#include "api/server.hpp"
#include "exec/command_class.hpp"
#include "exec/device_text.hpp"
#include "exec/exec_request.hpp"
#include "runtime/logs/redaction.hpp"
#include "runtime/session/session_exec.hpp"
#include "records/json_fields.hpp"
#include "base/text.hpp"
#include "runtime/logs/program_log.hpp"
#include "runtime/session/echo_wait.hpp"
#include "runtime/session/safe_paste.hpp"
#include "runtime/session/session_runtime.hpp"

namespace qv::api {

namespace {

using json::Value;

std::string json_body(int status, const Value& v) { return http_response(status, "application/json", json::dump(v)); }

std::string refusal_response(const std::string& text) {
    Value v = Value::object();
    json::members(v).emplace_back("error", text);
    json::members(v).emplace_back("readOnly", true);
    return json_body(403, v);
}

std::string first_line(std::string_view text) { return std::string(text.substr(0, text.find('\n'))); }

std::optional<std::uint64_t> either_count(const std::optional<Value>& body, std::string_view a, std::string_view b) {
    if (auto v = body_count(body, a)) return v;
    return body_count(body, b);
}

std::string safe_paste_error_response(const Error& e) {
    const std::string& text = e.message;
    const auto has = [&](std::string_view s) { return text.find(s) != std::string::npos; };
    if (has("not open") || has("No safe paste")) return json_error_response(404, text);
    if (has("already running") || has("not paused") || has("already finished")) return json_error_response(409, text);
    // A refused write is known by its type, never guessed from its words.
    if (e.code == runtime::SessionRuntime::kAgentWriteRefusedCode) return refusal_response(text);
    return json_error_response(400, text);
}

std::string report_response(const SafePasteReport& r) {
    return http_response(200, "application/json", json::to_compact(r));
}

// Every step that may change the device is put to the write approval
// before anything runs; a break always is, a pause never.
Status approve_exec_writes(runtime::SessionRuntime& rt, const std::string& id, const std::string& host,
                           const std::string& vendor, const exec::ExecRequest& request) {
    for (const auto& step : request.steps) {
        if (std::holds_alternative<ScriptStep::Break>(step.step)) {
            if (auto st = rt.request_write_approval(id, host, vendor, "break"); !st) return st;
            continue;
        }
        const auto* t = std::get_if<ScriptStep::Text>(&step.step);
        if (!t) continue;
        const std::string command(exec::trim(t->text));
        if (command.rfind("!sleep", 0) == 0) continue;
        if (exec::classify_command_write(vendor, command) != exec::CommandClass::ReadOnly)
            if (auto st = rt.request_write_approval(id, host, vendor, command); !st) return st;
    }
    if (request.verify && exec::classify_command_write(vendor, *request.verify) != exec::CommandClass::ReadOnly)
        return rt.request_write_approval(id, host, vendor, *request.verify);
    return {};
}

std::string report_json(const RunReport& r) {
    // Keys sorted, as the text passes through a JSON value, then redacted.
    auto parsed = json::parse(json::to_compact(r));
    std::string text = parsed ? json::dump(json::sorted_keys(*parsed)) : std::string("{}");
    return http_response(200, "application/json", runtime::redact_json(text));
}

}  // namespace

asio::awaitable<std::string> session_exec_route(runtime::SessionRuntime& rt, std::string id, std::string raw,
                                                std::optional<Value> body) {
    log_ignored_agent_fields(body, rt.settings().log_dir);
    auto request = exec::parse_exec_request(raw);
    if (!request) co_return json_error_response(400, request.error().message);
    if (request->steps.empty() && !request->verify) co_return json_error_response(400, "Include commands, or a verify command.");
    auto target = rt.session_target_texts(id);
    if (!target) co_return json_error_response(404, target.error().message);
    const std::string vendor = request->vendor && !exec::trim(*request->vendor).empty()
                                   ? *request->vendor
                                   : (exec::trim(target->vendor).empty() ? std::string("auto") : target->vendor);
    std::function<std::string()> job = [&rt, id, req = std::move(*request), host = target->host, vendor]() mutable {
        if (auto st = approve_exec_writes(rt, id, host, vendor, req); !st) return refusal_response(st.error().message);
        auto report = runtime::run_commands_in_session(rt, id, std::move(req));
        if (!report) return json_error_response(404, report.error().message);
        return report_json(*report);
    };
    auto pending = run_on_own_thread(std::move(job));
    co_return co_await std::move(pending);
}

asio::awaitable<std::string> exec_route(runtime::SessionRuntime& rt, std::string raw, std::optional<Value> body,
                                        std::chrono::seconds open_limit,
                                        std::function<Result<SessionInfo>(const ConnectRequest&)> open) {
    auto profile = connect_request_from_body(body);
    if (!profile) co_return json_error_response(400, "Send a connection object with host, protocol, and credentials.");
    if (exec::trim(profile->vendor).empty()) profile->vendor = "auto";
    log_ignored_agent_fields(body, rt.settings().log_dir);
    auto request = exec::parse_exec_request(raw);
    if (!request) co_return json_error_response(400, request.error().message);
    const std::string vendor =
        request->vendor && !exec::trim(*request->vendor).empty() ? *request->vendor : profile->vendor;
    (void)open_limit;
    std::function<std::string()> job = [&rt, req = std::move(*request), p = std::move(*profile), vendor, open]() mutable {
        // Approval before any connection is made: the device never sees a
        // refused run.
        if (auto st = approve_exec_writes(rt, "", p.host, vendor, req); !st) return refusal_response(st.error().message);
        auto info = open(p);
        if (!info) return json_error_response(502, info.error().message);
        auto report = runtime::run_commands_in_session(rt, info->id, std::move(req));
        (void)rt.close_session(info->id);
        if (!report) return json_error_response(502, report.error().message);
        return report_json(*report);
    };
    auto pending = run_on_own_thread(std::move(job));
    co_return co_await std::move(pending);
}

bool is_approval_like_key(std::string_view key) {
    std::string k;
    for (char c : key) {
        if (c == '_' || c == '-') continue;
        k.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    }
    for (std::string_view w :
         {"grant", "approve", "approved", "approval", "allowwrite", "preapprove", "enablewrite", "agentallowwrite"})
        if (k == w) return true;
    return false;
}

void log_ignored_agent_fields(const std::optional<Value>& body, const std::filesystem::path& logs) {
    if (!body || !body->is_object()) return;
    for (const auto& [k, v] : json::members(*body)) {
        if (!is_approval_like_key(k)) continue;
        runtime::write_log_line(logs, "agent write ignored-field host= session= vendor= command=an agent sent "
                                      "allowWrite or approve; it was ignored");
        return;
    }
}

asio::awaitable<std::string> send_route(runtime::SessionRuntime& rt, std::optional<Value> body) {
    const std::string id = body_text(body, "id", true);
    std::string data = body_text(body, "data", false);
    if (id.empty()) co_return json_error_response(400, "Which session? Include id.");
    if (body_flag(body, "enter") && (data.empty() || (data.back() != '\n' && data.back() != '\r'))) data += '\r';
    log_ignored_agent_fields(body, rt.settings().log_dir);
    auto target = rt.session_target_texts(id);
    if (!target) co_return json_error_response(404, target.error().message);
    const runtime::EchoPacing pacing{either_count(body, "lineDelayMs", "line_delay_ms"),
                                     either_count(body, "charDelayMs", "char_delay_ms"),
                                     body_flag(body, "waitForEcho") || body_flag(body, "wait_for_echo")};

    std::function<std::string()> job = [&rt, id, data, target = *target, pacing]() {
        auto complete = rt.take_complete_agent_lines(
            id, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
        if (!complete) return json_error_response(400, complete.error().message);
        if (complete->empty()) {
            Value v = Value::object();
            json::members(v).emplace_back("held", !data.empty());
            json::members(v).emplace_back("ok", true);
            return json_body(200, v);
        }
        const std::string vendor = exec::trim(target.vendor).empty() ? std::string("auto") : target.vendor;
        // The classifier passes over bare line ends (a lone Enter, the LF of
        // CR LF); they still go to the device, so what is sent is the typed
        // text itself, up to the first refused line.
        const std::string& typed = *complete;
        std::size_t sendable = typed.size();
        std::size_t at = 0;
        std::optional<std::string> refused;
        for (const auto& line : exec::classify_typed_lines(vendor, typed)) {
            const std::size_t start = typed.find(line.text, at);
            at = start == std::string::npos ? at : start + line.text.size();
            if (line.cls == exec::CommandClass::ReadOnly) continue;
            std::string command = line.text;
            while (!command.empty() && (command.back() == '\r' || command.back() == '\n')) command.pop_back();
            if (auto st = rt.request_write_approval(id, target.host, vendor, command); !st) {
                refused = st.error().message;
                sendable = start == std::string::npos ? 0 : start;
                break;
            }
        }
        const std::string gathered = typed.substr(0, sendable);
        if (!gathered.empty())
            if (auto st = runtime::wait_for_echo(rt, id, gathered, pacing); !st)
                return json_error_response(404, first_line(st.error().message));
        if (refused) return refusal_response(*refused);
        Value v = Value::object();
        json::members(v).emplace_back("ok", true);
        return json_body(200, v);
    };
    auto pending = run_on_own_thread(std::move(job));
    co_return co_await std::move(pending);
}

asio::awaitable<std::string> safe_paste_route(runtime::SessionRuntime& rt, std::string id,
                                              std::optional<Value> body) {
    log_ignored_agent_fields(body, rt.settings().log_dir);
    std::string text = body_text(body, "text", false);
    if (text.empty()) text = body_text(body, "data", false);
    auto options = runtime::safe_paste_options_from_json(body);
    if (!options) co_return json_error_response(400, options.error().message);
    const bool dry = body_flag(body, "dryRun") || body_flag(body, "dry_run");
    std::function<std::string()> job = [&rt, id, text, options = *options, dry]() mutable {
        Result<SafePasteReport> r = dry ? runtime::plan_session_safe_paste(rt, id, text, options)
                                        : runtime::run_safe_paste(rt, id, {text, options, /*needs_approval=*/true});
        return r ? report_response(*r) : safe_paste_error_response(r.error());
    };
    auto pending = run_on_own_thread(std::move(job));
    co_return co_await std::move(pending);
}

std::string safe_paste_status_route(runtime::SessionRuntime& rt, const std::string& id) {
    auto r = runtime::current_safe_paste_report(rt, id);
    return r ? report_response(*r) : safe_paste_error_response(r.error());
}

asio::awaitable<std::string> safe_paste_control_route(runtime::SessionRuntime& rt, std::string id,
                                                      std::optional<Value> body) {
    auto action = runtime::parse_paste_action(body_text(body, "action", true));
    if (!action) co_return json_error_response(400, "Action must be resume, skip, or abort.");
    std::function<std::string()> job = [&rt, id, a = *action] {
        auto r = runtime::control_safe_paste(rt, id, a);
        return r ? report_response(*r) : safe_paste_error_response(r.error());
    };
    auto pending = run_on_own_thread(std::move(job));
    co_return co_await std::move(pending);
}

}  // namespace qv::api
