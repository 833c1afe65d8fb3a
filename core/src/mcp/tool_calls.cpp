// Tool dispatch, the argument guards and the masked result.
#include "mcp/tool_calls.hpp"

#include <array>

#include <fmt/format.h>

#include "base/text.hpp"
#include "mcp/catalogue.hpp"
#include "mcp/members.hpp"
#include "mcp/command_tools.hpp"
#include "runtime/logs/redaction.hpp"

namespace qv::mcp {

namespace {

using json::Value;

std::string compact(const Value& v) { return json::dump(json::sorted_keys(v)); }

std::string session_path(std::string_view id, std::string_view tail = {}) {
    std::string path = "/v1/sessions/" + api::percent_encode_segment(id);
    if (!tail.empty()) path.append("/").append(tail);
    return path;
}

// Only what the catalogue offers reaches the API: an agent cannot point a
// log, a known-hosts file or a capture somewhere, loosen the host-key
// policy, or add forwards and jumps through MCP.
constexpr std::array<std::string_view, 6> kOpenMembers = {"host",     "port",   "protocol",
                                                          "username", "keyPath", "serialPort"};

ToolOutcome open_session(const ToolContext& ctx, const Value& arguments) {
    if (!arguments.is_null() && !arguments.is_object()) return {std::string(kOpenNeedsObject), true};
    const Value given = arguments.is_object() ? arguments : Value::object();
    if (auto refused = refuse_raw_secrets(given)) return *refused;
    Value body = Value::object();
    for (const auto& [key, value] : json::members(given)) {
        for (auto allowed : kOpenMembers)
            if (key == allowed && !find_member(body, key)) set_member(body, key, value);
    }
    // The only secrets sent are those resolved here from their names.
    for (auto [name, secret] : {std::pair{"credential", "password"}, std::pair{"enableCredential", "enablePassword"},
                                std::pair{"sudoCredential", "sudoPassword"}}) {
        Value scratch = Value::object();
        if (const Value* n = find_member(given, name)) set_member(scratch, name, *n);
        if (auto failed = resolve_credential_argument(scratch, name, secret, ctx.resolve_credential)) return *failed;
        if (const Value* s = find_member(scratch, secret)) set_member(body, secret, *s);
    }
    const Value* protocol = find_member(given, "protocol");
    const std::string kind = protocol && protocol->is_string() ? ascii_lower(protocol->get<std::string>()) : "ssh";
    if (!find_member(body, "port") && kind != "serial" && kind != "telnet") set_member(body, "port", 22);
    return call_local_api(ctx.endpoint, "POST", "/v1/sessions", compact(body));
}

// The lines of a text member, each of which may wait for a person.
std::size_t text_lines(const Value& arguments, std::string_view key) {
    const Value* v = find_member(arguments, key);
    if (!v || !v->is_string()) return 1;
    std::size_t lines = 0;
    bool in_line = false;
    for (char c : v->get_ref<const std::string&>()) {
        const bool end = c == '\r' || c == '\n';
        if (!end && !in_line) ++lines;
        in_line = !end;
    }
    return lines;
}

ToolOutcome safe_paste(const ToolContext& ctx, const std::string& id, const Value& arguments) {
    const Value* action_member = find_member(arguments, "action");
    const std::string action =
        action_member && action_member->is_string() ? action_member->get<std::string>() : std::string("start");
    if (action == "start") {
        Value body = arguments;
        if (body.is_object()) {
            erase_member(body, "id");
            erase_member(body, "action");
        }
        return call_local_api(ctx.endpoint, "POST", session_path(id, "safe-paste"), compact(body),
                              held_write_read_timeout(text_lines(arguments, "text")));
    }
    if (action == "status") return call_local_api(ctx.endpoint, "GET", session_path(id, "safe-paste"), {});
    if (action == "resume" || action == "skip" || action == "abort")
        return call_local_api(ctx.endpoint, "POST", session_path(id, "safe-paste/control"),
                              compact(Value::object({{"action", action}})));
    return {std::string(kBadPasteAction), true};
}

ToolOutcome send_break(const ToolContext& ctx, const std::string& id, const Value& arguments) {
    const Value* given = find_member(arguments, "durationMs");
    Value body = Value::object();
    json::members(body).emplace_back("durationMs", given ? *given : Value(300));
    return call_local_api(ctx.endpoint, "POST", session_path(id, "break"), compact(body), held_write_read_timeout(1));
}

// The session list is an array; clients that check a result against the
// tool's output schema want an object there, so it is wrapped.
Value list_sessions_result(const ToolOutcome& outcome) {
    Value result = tool_result(outcome.text, outcome.error);
    const Value* text = nullptr;
    if (const Value* content = find_member(result, "content"); content && content->is_array() && !content->empty())
        text = find_member(content->front(), "text");
    if (!outcome.error && text) {
        if (auto rows = json::parse(text->get_ref<const std::string&>()); rows && rows->is_array()) {
            Value wrapped = Value::object();
            json::members(wrapped).emplace_back("sessions", std::move(*rows));
            set_member(result, "structuredContent", std::move(wrapped));
        }
    }
    return result;
}

}  // namespace

std::optional<std::string> string_argument(const Value& arguments, std::string_view name) {
    const Value* v = find_member(arguments, name);
    if (!v || !v->is_string() || v->get_ref<const std::string&>().empty()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<ToolOutcome> refuse_raw_secrets(const Value& arguments) {
    for (std::string_view key : {"password", "keyPassphrase", "passphrase", "sudoPassword", "sudo_password"}) {
        if (string_argument(arguments, key)) return ToolOutcome{std::string(kRawSecretRefused), true};
    }
    return std::nullopt;
}

std::optional<ToolOutcome> resolve_credential_argument(Value& arguments, std::string_view name_member,
                                                       std::string_view secret_member, const CredentialLookup& resolve) {
    const auto name = string_argument(arguments, name_member);
    if (!name) return std::nullopt;
    auto secret = resolve ? resolve(*name) : Result<std::string>(make_error("no credential store"));
    if (!secret) {
        Value failure = Value::object();
        json::members(failure).emplace_back("credential", *name);
        json::members(failure).emplace_back("error", "credential_not_found");
        return ToolOutcome{json::dump(failure), true};
    }
    set_member(arguments, secret_member, std::move(secret).value());
    erase_member(arguments, name_member);
    return std::nullopt;
}

Value tool_result(std::string_view text, bool is_error) {
    std::string masked = runtime::redact_json(text);
    std::optional<Value> structured;
    if (auto parsed = json::parse(masked)) {
        Value sorted = json::sorted_keys(*parsed);
        masked = json::dump(sorted);
        if (sorted.is_object()) structured = std::move(sorted);
    }
    Value item = Value::object();
    json::members(item).emplace_back("text", std::move(masked));
    json::members(item).emplace_back("type", "text");
    Value content = Value::array();
    content.push_back(std::move(item));
    Value result = Value::object();
    auto& m = json::members(result);
    m.emplace_back("content", std::move(content));
    m.emplace_back("isError", is_error);
    if (structured) m.emplace_back("structuredContent", std::move(*structured));
    return result;
}

Value call_tool(const ToolContext& ctx, std::string_view name, const Value& arguments) {
    auto done = [](const ToolOutcome& o) { return tool_result(o.text, o.error); };
    const auto id = string_argument(arguments, "id");
    auto with_id = [&](auto&& call) -> Value {
        if (!id) return tool_result(kIncludeId, true);
        return done(call(*id));
    };
    if (name == "list_sessions") return list_sessions_result(call_local_api(ctx.endpoint, "GET", "/v1/sessions", {}));
    if (name == "open_session") return done(open_session(ctx, arguments));
    if (name == "send_session")
        return done(call_local_api(ctx.endpoint, "POST", "/v1/sessions/send", compact(arguments),
                                   held_write_read_timeout(text_lines(arguments, "data"))));
    if (name == "exec" || name == "show" || name == "get") return done(call_command_tool(ctx, name, arguments));
    if (name == "status" || name == "read_session")
        return with_id([&](const std::string& s) { return call_local_api(ctx.endpoint, "GET", session_path(s), {}); });
    if (name == "configure") {
        if (!id) return tool_result(kIncludeId, true);
        return call_configure_tool(ctx, *id, arguments);
    }
    if (name == "safe_paste") return with_id([&](const std::string& s) { return safe_paste(ctx, s, arguments); });
    if (name == "send_break") return with_id([&](const std::string& s) { return send_break(ctx, s, arguments); });
    if (name == "close_session")
        return with_id([&](const std::string& s) { return call_local_api(ctx.endpoint, "DELETE", session_path(s), {}); });
    if (name == "wait_for_output")
        return done(call_local_api(ctx.endpoint, "POST", "/v1/sessions/wait", compact(arguments)));
    if (name == "scan_ports") return done(call_local_api(ctx.endpoint, "POST", "/v1/scan", compact(arguments)));
    if (name == "ping_host") return done(call_local_api(ctx.endpoint, "POST", "/v1/ping", compact(arguments)));
    if (name == "trace_host") return done(call_local_api(ctx.endpoint, "POST", "/v1/trace", compact(arguments)));
    if (name == "read_events") return done(read_event_stream(ctx.endpoint));
    return tool_result(fmt::format("Unknown tool \u201c{}\u201d.", name), true);
}

}  // namespace qv::mcp
