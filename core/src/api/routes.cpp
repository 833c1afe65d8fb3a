// Route table of the local API and the session routes that do not type into
// a device.
#include "api/routes.hpp"

#include <charconv>
#include <functional>

#include <fmt/format.h>

#include "api/server.hpp"
#include "api/tool_routes.hpp"
#include "api/typing_routes.hpp"
#include "exec/device_text.hpp"
#include "records/brand.hpp"
#include "base/text.hpp"

namespace qv::api {

namespace {

using json::Value;

const Value* member(const std::optional<Value>& body, std::string_view key) {
    if (!body || !body->is_object()) return nullptr;
    for (const auto& [k, v] : json::members(*body))
        if (k == key) return &v;
    return nullptr;
}

std::string ok_json(const Value& v) { return http_response(200, "application/json", json::dump(v)); }

std::string ok_true() { return ok_json(Value::object({{"ok", true}})); }

std::string not_built() { return json_error_response(501, text::kNotBuilt); }

std::string valid_text(std::string bytes) {
    return json::is_valid_utf8(bytes) ? std::move(bytes) : json::to_valid_utf8(bytes);
}

std::string list_sessions(SessionApi& api) {
    json::Writer w;
    w.begin_array();
    for (const auto& row : api.list_live_sessions()) json::Codec<ApiSessionSummary>::write(w, row);
    w.end_array();
    return http_response(200, "application/json", w.str());
}

std::string read_session(SessionApi& api, const std::string& id) {
    auto out = api.session_output(id);
    if (!out.ok()) return json_error_response(404, out.error().message);
    ApiSessionSummary row;
    for (const auto& s : api.list_live_sessions())
        if (s.id == id) row = s;
    Value v = Value::object();
    auto& m = json::members(v);
    m.emplace_back("id", id);
    m.emplace_back("output", valid_text(std::move(out).value()));
    m.emplace_back("reconnectAttempt", row.reconnectAttempt);
    m.emplace_back("reconnectGaveUp", row.reconnectGaveUp);
    m.emplace_back("reconnectMax", row.reconnectMax);
    m.emplace_back("reconnecting", row.reconnecting);
    return ok_json(v);
}

asio::awaitable<std::string> open_route(SessionApi& api, const std::optional<Value>& body) {
    std::string sudo;
    if (const Value* s = member(body, "sudoPassword"); s && s->is_string()) sudo = s->get<std::string>();
    auto request = connect_request_from_body(body);
    if (!request.ok()) co_return json_error_response(400, text::kBadConnection);
    const auto limit = std::chrono::seconds(open_deadline_seconds(*request));
    // Built as named objects: g++ 12 destroys temporaries inside a co_await
    // expression twice.
    std::function<Result<SessionInfo>()> job = [&api, r = *request, limit] { return api.open_session(r, limit); };
    auto pending = run_on_own_thread(std::move(job));
    auto opened = co_await std::move(pending);
    if (!opened.ok()) co_return json_error_response(502, opened.error().message);
    if (!sudo.empty()) api.replace_session_secret(opened->id, sudo);
    Value v = json::to_value(*opened);
    scrub_secret_fields(v);
    co_return ok_json(v);
}

asio::awaitable<std::string> wait_route(SessionApi& api, const std::optional<Value>& body) {
    const std::string id = body_text(body, "id", true);
    const std::string pattern = body_text(body, "pattern", true);
    const auto timeout_ms = std::min<std::uint64_t>(body_count(body, "timeoutMs").value_or(5000), 30000);
    const auto since = body_count(body, "since");

    auto end = api.session_output_end(id);
    if (!end.ok()) co_return json_error_response(404, end.error().message);
    auto first = api.read_session_output(id, since.value_or(0));
    if (!first.ok()) co_return json_error_response(404, first.error().message);
    {
        std::string text = valid_text(std::move(first->second));
        if (!pattern.empty()) {
            if (auto at = text.find(pattern); at != std::string::npos) {
                Value v = Value::object();
                json::members(v).emplace_back("matched", true);
                json::members(v).emplace_back("output", text.substr(at));
                co_return ok_json(v);
            }
        }
    }
    const std::uint64_t position = since.value_or(*end);
    const auto start = std::chrono::steady_clock::now();
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (true) {
        auto read = api.read_session_output(id, position);
        if (!read.ok()) co_return json_error_response(404, read.error().message);
        std::string text = valid_text(std::move(read->second));
        bool matched = !pattern.empty() && text.find(pattern) != std::string::npos;
        if (pattern.empty() || matched) {
            Value v = Value::object();
            json::members(v).emplace_back("matched", matched);
            json::members(v).emplace_back("output", std::move(text));
            co_return ok_json(v);
        }
        if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(timeout_ms)) break;
        timer.expires_after(std::chrono::milliseconds(40));
        co_await timer.async_wait(asio::use_awaitable);
    }
    co_return json_error_response(408, fmt::format("Timed out after {} ms waiting for \u201c{}\u201d.", timeout_ms, pattern));
}

// 403 {"error": the refusal, "readOnly": true}.
std::string refusal(std::string_view text) {
    Value v = Value::object();
    json::members(v).emplace_back("error", std::string(text));
    json::members(v).emplace_back("readOnly", true);
    return http_response(403, "application/json", json::dump(v));
}

asio::awaitable<std::string> break_route(SessionApi& api, std::string id, const std::optional<Value>& body) {
    log_ignored_agent_fields(body, api.logs_folder());
    // A count past 32 bits is held at the largest one, which the duration
    // check then refuses in its own words.
    std::optional<std::uint64_t> ms = body_count(body, "durationMs");
    if (!ms) ms = body_count(body, "duration_ms");
    std::optional<std::uint32_t> duration;
    if (ms) duration = static_cast<std::uint32_t>(std::min<std::uint64_t>(*ms, UINT32_MAX));
    std::function<Result<TransportCheck>()> job = [&api, id = std::move(id), duration] {
        return api.send_break(id, duration);
    };
    // The approval may wait a minute for a person: a thread of its own, so
    // breaks waiting together never hold the shared pool.
    auto pending = run_on_own_thread(std::move(job));
    auto sent = co_await std::move(pending);
    if (sent.ok()) {
        json::Writer w;
        json::Codec<TransportCheck>::write(w, *sent);
        co_return http_response(200, "application/json", w.str());
    }
    const Error& e = sent.error();
    if (e.code == text::kWriteRefusedCode) co_return refusal(e.message);
    if (e.code == text::kNotBuiltCode) co_return not_built();
    const bool not_open = e.code == text::kNotOpenCode || e.message.find("not open") != std::string::npos;
    co_return json_error_response(not_open ? 404 : 400, e.message);
}

}  // namespace

Result<TransportCheck> SessionApi::send_break(const std::string&, std::optional<std::uint32_t>) {
    return make_error(std::string(text::kNotBuilt), std::string(text::kNotBuiltCode));
}

std::vector<std::pair<std::string, std::uint64_t>> SessionApi::session_output_ends() {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    for (const auto& s : list_live_sessions())
        if (auto end = session_output_end(s.id); end.ok()) out.emplace_back(s.id, *end);
    return out;
}

std::unique_ptr<SessionApi::OutputWaker> SessionApi::watch_output(std::function<void()>) { return nullptr; }

std::string body_text(const std::optional<json::Value>& body, std::string_view key, bool trim) {
    const Value* v = member(body, key);
    std::string out;
    if (v && v->is_string()) out = v->get<std::string>();
    else if (v && v->is_number()) out = json::dump(*v);
    return trim ? std::string(exec::trim(out)) : out;
}

bool body_flag(const std::optional<json::Value>& body, std::string_view key) {
    const Value* v = member(body, key);
    return v && v->is_boolean() && v->get<bool>();
}

std::optional<std::uint64_t> body_count(const std::optional<json::Value>& body, std::string_view key) {
    const Value* v = member(body, key);
    if (v && v->is_number_unsigned()) return v->get<std::uint64_t>();
    return std::nullopt;
}

std::optional<std::string> match_session_subpath(std::string_view path, std::string_view suffix) {
    constexpr std::string_view kPrefix = "/v1/sessions/";
    if (path.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    std::string_view rest = path.substr(kPrefix.size());
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0) return std::nullopt;
    if (rest.substr(slash + 1) != suffix) return std::nullopt;
    return std::string(rest.substr(0, slash));
}

std::optional<std::string> session_id_from_path(std::string_view path) {
    constexpr std::string_view kPrefix = "/v1/sessions/";
    if (path.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    std::string_view rest = path.substr(kPrefix.size());
    if (rest.empty() || rest.find('/') != std::string_view::npos || rest == "send" || rest == "wait")
        return std::nullopt;
    return std::string(rest);
}

Result<ConnectRequest> connect_request_from_body(const std::optional<json::Value>& body) {
    if (!body || !body->is_object()) return make_error(std::string(text::kBadConnection));
    Value v = *body;
    auto& m = json::members(v);
    auto find = [&](std::string_view key) -> Value* {
        for (auto& [k, val] : m)
            if (k == key) return &val;
        return nullptr;
    };
    if (!find("host")) {
        if (Value* t = find("target")) m.emplace_back("host", *t);
        else if (Value* h = find("hostname")) m.emplace_back("host", *h);
    }
    if (Value* h = find("host"); h && h->is_string()) *h = std::string(exec::trim(h->get<std::string>()));
    if (Value* p = find("protocol"); p && p->is_string())
        *p = ascii_lower(exec::trim(p->get<std::string>()));
    if (Value* p = find("port"); p && p->is_string()) {
        std::string_view digits = exec::trim(p->get_ref<const std::string&>());
        std::string_view n = digits.substr(0, 1) == "+" ? digits.substr(1) : digits;
        std::uint64_t value = 0;
        auto [ptr, ec] = std::from_chars(n.data(), n.data() + n.size(), value);
        if (!n.empty() && ec == std::errc() && ptr == n.data() + n.size()) *p = value;
    }
    const Value* port = find("port");
    const bool port_given = port && !port->is_null();
    auto r = json::from_value<ConnectRequest>(v);
    if (!r.ok()) return make_error(std::string(text::kBadConnection));
    // The profile's default port is SSH's; a Telnet open without one means
    // Telnet's own.
    if (!port_given && r->protocol == Protocol::Telnet) r->port = 23;
    // Keys the profile does not know (sudoPassword and the like) are not kept.
    r->further.clear();
    return r;
}

std::uint32_t open_deadline_seconds(const ConnectRequest& r) {
    std::uint64_t limit = 20;
    if (r.wallTimeoutS != 0) limit = r.wallTimeoutS;
    else if (r.connectTimeoutS != 0) limit = static_cast<std::uint64_t>(r.connectTimeoutS) + 8;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, 120));
}

void scrub_secret_fields(json::Value& v) {
    if (v.is_array()) {
        for (auto& e : v.get_ref<json::Array&>()) scrub_secret_fields(e);
        return;
    }
    if (!v.is_object()) return;
    for (auto& [k, val] : json::members(v)) {
        std::string key;
        for (char c : k)
            if (c != '_') key.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c);
        bool secret = key == "password" || key == "passphrase" || key == "sudopassword" || key == "keypassphrase" ||
                      key == "consolepassword" || key == "enablepassword";
        if (secret) {
            if (val.is_string() && !val.get_ref<const std::string&>().empty()) val = "";
            continue;
        }
        scrub_secret_fields(val);
    }
}

asio::awaitable<std::string> route_api_request(SessionApi& api, ApiRequest request) {
    const std::string_view full(request.path);
    const std::string path(full.substr(0, full.find('?')));
    const std::string& method = request.method;
    const auto body = [&] { return parse_json_body(request.body); };

    if (method == "POST") {
        if (path == "/v1/sessions") co_return co_await open_route(api, body());
        if (path == "/v1/sessions/send") {
            if (auto* rt = api.session_runtime()) co_return co_await send_route(*rt, body());
            co_return not_built();
        }
        if (auto id = match_session_subpath(path, "safe-paste/control")) {
            if (auto* rt = api.session_runtime()) co_return co_await safe_paste_control_route(*rt, *id, body());
            co_return not_built();
        }
        if (auto id = match_session_subpath(path, "safe-paste")) {
            if (auto* rt = api.session_runtime()) co_return co_await safe_paste_route(*rt, *id, body());
            co_return not_built();
        }
        if (path == "/v1/exec") {
            if (auto* rt = api.session_runtime()) {
                auto b = body();
                auto profile = connect_request_from_body(b);
                const auto limit = std::chrono::seconds(profile ? open_deadline_seconds(*profile) : 20);
                std::function<Result<SessionInfo>(const ConnectRequest&)> open = [&api, limit](const ConnectRequest& r) {
                    return api.open_session(r, limit);
                };
                co_return co_await exec_route(*rt, request.body, std::move(b), limit, std::move(open));
            }
            co_return not_built();
        }
        if (auto id = match_session_subpath(path, "break")) co_return co_await break_route(api, *id, body());
        if (auto id = match_session_subpath(path, "exec")) {
            if (auto* rt = api.session_runtime()) co_return co_await session_exec_route(*rt, *id, request.body, body());
            co_return not_built();
        }
        if (auto id = match_session_subpath(path, "reconnect")) {
            auto st = api.reconnect_now(*id);
            co_return st.ok() ? ok_true() : json_error_response(404, st.error().message);
        }
        if (auto id = match_session_subpath(path, "cancel-reconnect")) {
            auto st = api.cancel_reconnect(*id);
            co_return st.ok() ? ok_true() : json_error_response(404, st.error().message);
        }
        if (path == "/v1/scan") co_return co_await scan_route(body(), api.logs_folder());
        if (path == "/v1/ping") co_return co_await ping_route(body());
        if (path == "/v1/trace") co_return co_await trace_route(body());
        if (path == "/v1/max-sessions") co_return max_sessions_route();
        if (path == "/v1/sessions/wait") co_return co_await wait_route(api, body());
    } else if (method == "DELETE") {
        constexpr std::string_view kPrefix = "/v1/sessions/";
        if (path.rfind(kPrefix, 0) == 0) {
            auto st = api.close_session(path.substr(kPrefix.size()));
            co_return st.ok() ? ok_true() : json_error_response(404, st.error().message);
        }
    } else if (method == "GET") {
        if (path == "/v1/health") {
            // The same bytes every time: built once.
            static const std::string health = [] {
                Value v = Value::object();
                json::members(v).emplace_back("name", load_brand().displayName);
                json::members(v).emplace_back("ok", true);
                return ok_json(v);
            }();
            co_return health;
        }
        if (path == "/v1/sessions") co_return list_sessions(api);
        if (auto id = match_session_subpath(path, "safe-paste")) {
            if (auto* rt = api.session_runtime()) co_return safe_paste_status_route(*rt, *id);
            co_return not_built();
        }
        if (auto id = session_id_from_path(path)) co_return read_session(api, *id);
    }
    co_return json_error_response(404, text::kUnknownEndpoint);
}

}  // namespace qv::api
