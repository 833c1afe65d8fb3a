// Network-tool routes. Every tool blocks (connects, child programs), so
// each runs off the I/O threads.
#include "api/tool_routes.hpp"

#include <ctime>
#include <functional>
#include <system_error>

#include "api/http.hpp"
#include "api/routes.hpp"
#include "api/server.hpp"
#include "net/netinfo.hpp"
#include "net/ping.hpp"
#include "net/scan.hpp"
#include "net/trace.hpp"
#include "base/text.hpp"
#include "platform/atomic_file.hpp"
#include "runtime/logs/program_log.hpp"
#include "runtime/logs/session_log.hpp"

namespace qv::api {

namespace {

using json::Value;

const Value* member(const std::optional<Value>& body, std::string_view key) {
    if (!body || !body->is_object()) return nullptr;
    for (const auto& [k, v] : json::members(*body))
        if (k == key) return &v;
    return nullptr;
}

std::string scalar_text(const Value& v) {
    if (v.is_string()) return std::string(trim_unicode(v.get_ref<const std::string&>()));
    if (v.is_number()) return v.dump();
    return {};
}

std::string ok_json(const Value& v) { return http_response(200, "application/json", json::dump(v)); }

// Writes the report beside the session logs under a name of its own (a
// report saved in the same second gets "-2", "-3", ...); a failure to write
// is not reported (the caller still gets the path it would have had).
std::string save_tool_result(const std::filesystem::path& logs, std::string_view host, std::string_view kind,
                             std::string_view text) {
    const std::string stem = fmt::format("{}_{}_{}", runtime::log_file_name(), runtime::log_file_stem(host), kind);
    std::error_code ec;
    std::filesystem::create_directories(logs, ec);
    auto saved = platform::write_new_file(logs, stem, ".txt", text);
    return saved ? saved->string() : (logs / (stem + ".txt")).string();
}

}  // namespace

std::string target_host_from_body(const std::optional<Value>& body) {
    for (std::string_view key : {"host", "target", "hostname"})
        if (const Value* v = member(body, key))
            if (std::string t = scalar_text(*v); !t.empty()) return t;
    return {};
}

std::optional<std::string> ports_from_body(const std::optional<Value>& body) {
    const Value* v = member(body, "ports");
    if (!v) return std::nullopt;
    if (v->is_string()) return std::string(trim_unicode(v->get_ref<const std::string&>()));
    if (!v->is_array()) return std::nullopt;
    std::string out;
    for (const Value& e : *v) {
        if (!e.is_string() && !e.is_number()) continue;
        const std::string t = scalar_text(e);
        if (t.empty()) continue;
        if (!out.empty()) out += ',';
        out += t;
    }
    return out;
}

asio::awaitable<std::string> scan_route(std::optional<Value> body, std::filesystem::path logs) {
    const std::string host = target_host_from_body(body);
    std::vector<std::uint16_t> ports(net::kDefaultScanPorts.begin(), net::kDefaultScanPorts.end());
    if (auto text = ports_from_body(body); text && !text->empty()) {
        auto parsed = net::parse_port_list(*text);
        if (!parsed) co_return json_error_response(400, parsed.error().message);
        ports = std::move(parsed).value();
    }
    net::ScanOptions options;
    const std::string source = body_text(body, "sourceIp", true);
    if (net::parse_ip_address(source)) options.source = source;
    options.timeout = std::chrono::milliseconds(std::min<std::uint64_t>(body_count(body, "timeoutMs").value_or(400), 5000));
    options.concurrency = static_cast<unsigned>(std::min<std::uint64_t>(body_count(body, "concurrency").value_or(32), 128));
    std::function<Result<std::vector<PortResult>>()> job = [host, ports, options] {
        return net::run_port_scan(host, ports, options);
    };
    auto pending = run_on_own_thread(std::move(job));
    auto rows = co_await std::move(pending);
    if (!rows) co_return json_error_response(400, rows.error().message);
    const std::string saved =
        save_tool_result(logs, host, "scan", net::format_scan_report(host, options.source.value_or(""), *rows));
    Value v = Value::object();
    Value list = Value::array();
    for (const auto& r : *rows) list.push_back(json::sorted_keys(json::to_value(r)));
    json::members(v).emplace_back("rows", std::move(list));
    json::members(v).emplace_back("savedPath", saved);
    co_return ok_json(v);
}

asio::awaitable<std::string> ping_route(std::optional<Value> body) {
    const std::string host = target_host_from_body(body);
    std::function<PingResult()> job = [host] { return net::run_ping(host, nullptr, {}); };
    auto pending = run_on_own_thread(std::move(job));
    const PingResult r = co_await std::move(pending);
    co_return http_response(200, "application/json", json::to_compact(r));
}

asio::awaitable<std::string> trace_route(std::optional<Value> body) {
    const std::string host = target_host_from_body(body);
    const std::string source = body_text(body, "sourceIp", true);
    const auto port = static_cast<std::uint16_t>(body_count(body, "port").value_or(443) & 0xFFFF);
    std::function<TraceResult()> job = [host, source, port] {
        try {
            return net::run_traceroute(host, source, port, nullptr);
        } catch (...) {
            TraceResult r;
            r.host = host;
            r.sourceIp = source;
            r.method = "none";
            r.summary = "The traceroute task stopped.";
            return r;
        }
    };
    auto pending = run_on_own_thread(std::move(job));
    const TraceResult r = co_await std::move(pending);
    co_return http_response(200, "application/json", json::to_compact(r));
}

std::string max_sessions_route() {
    return json_error_response(501, "Open N sessions from the app. The API lists them as they connect.");
}

}  // namespace qv::api
