// Start-up, line framing and the JSON-RPC envelope of the MCP server.
#include "mcp/server.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "mcp/catalogue.hpp"
#include "mcp/members.hpp"
#include "platform/atomic_file.hpp"
#include "store/store.hpp"
#include "records/json_fields.hpp"
#include "records/settings.hpp"
#include "ssh/credentials.hpp"
#include "store/store.hpp"

namespace qv::mcp {

namespace {

using json::Value;

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::array<std::string_view, 3> kProtocolVersions = {"2025-06-18", "2025-03-26", "2024-11-05"};
constexpr std::string_view kDefaultProtocolVersion = "2025-03-26";

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !json::is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

// Only the API's token, port and switch are used; a missing or damaged file
// gives the defaults, and nothing is ever written back.
Settings read_settings(const std::filesystem::path& folder) {
    auto bytes = platform::read_file_bytes(folder / "settings.json", platform::Links::Follow, store::kSettingsFileLimit);
    if (!bytes) return Settings{};
    std::string text = json::to_valid_utf8(*bytes);
    std::string_view rest = text;
    while (rest.substr(0, kBom.size()) == kBom) rest.remove_prefix(kBom.size());
    auto parsed = json::from_text<Settings>(rest);
    return parsed ? std::move(parsed).value() : Settings{};
}

Value success(const Value& id, Value result) {
    Value v = Value::object();
    auto& m = json::members(v);
    m.emplace_back("id", id);
    m.emplace_back("jsonrpc", "2.0");
    m.emplace_back("result", std::move(result));
    return v;
}

Value initialize_result(const Value* params) {
    std::string_view version = kDefaultProtocolVersion;
    const Value* asked = params ? find_member(*params, "protocolVersion") : nullptr;
    if (asked && asked->is_string())
        for (auto known : kProtocolVersions)
            if (asked->get_ref<const std::string&>() == known) version = known;
    Value tools = Value::object();
    json::members(tools).emplace_back("listChanged", false);
    Value caps = Value::object();
    json::members(caps).emplace_back("tools", std::move(tools));
    Value info = Value::object();
    json::members(info).emplace_back("name", "quivenly");
    json::members(info).emplace_back("version", QUIVENLY_VERSION);
    Value v = Value::object();
    json::members(v).emplace_back("capabilities", std::move(caps));
    json::members(v).emplace_back("protocolVersion", std::string(version));
    json::members(v).emplace_back("serverInfo", std::move(info));
    return v;
}

bool is_blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

// Lines of a file descriptor, "\n" or "\r\n" ended; a last line without
// one counts too.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}

    // False at the end of input or on a read error.
    bool next(std::string& line) {
        for (;;) {
            const auto nl = buffer_.find('\n', scanned_);
            if (nl != std::string::npos) {
                line.assign(buffer_, 0, nl);
                buffer_.erase(0, nl + 1);
                scanned_ = 0;
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return true;
            }
            scanned_ = buffer_.size();
            if (ended_) {
                if (buffer_.empty()) return false;
                line = std::move(buffer_);
                buffer_.clear();
                scanned_ = 0;
                return true;
            }
            char chunk[65536];
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) ended_ = true;
            else buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_;
    std::string buffer_;
    std::size_t scanned_ = 0;
    bool ended_ = false;
};

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

Value jsonrpc_error(const Value* id, int code, std::string_view message) {
    Value err = Value::object();
    json::members(err).emplace_back("code", code);
    json::members(err).emplace_back("message", std::string(message));
    Value v = Value::object();
    json::members(v).emplace_back("error", std::move(err));
    json::members(v).emplace_back("id", id ? *id : Value(nullptr));
    json::members(v).emplace_back("jsonrpc", "2.0");
    return v;
}

std::optional<Value> handle_mcp_message(const Value& message, const ToolContext& context) {
    const Value* id = find_member(message, "id");
    if (!id) return std::nullopt;
    const Value* method_member = find_member(message, "method");
    const std::string method = method_member && method_member->is_string() ? method_member->get<std::string>() : "";
    const Value* params = find_member(message, "params");
    if (method == "initialize") return success(*id, initialize_result(params));
    if (method == "ping") return success(*id, Value::object());
    if (method == "tools/list") {
        Value v = Value::object();
        json::members(v).emplace_back("tools", tool_catalogue());
        return success(*id, std::move(v));
    }
    if (method == "tools/call") {
        std::string name;
        Value arguments = Value::object();
        if (params && params->is_object()) {
            if (const Value* n = find_member(*params, "name"); n && n->is_string()) name = n->get<std::string>();
            if (const Value* a = find_member(*params, "arguments")) arguments = *a;
        }
        return success(*id, call_tool(context, name, arguments));
    }
    return jsonrpc_error(id, -32601, "Method not found");
}

int run_mcp_server(int in_fd, int out_fd) {
    const std::filesystem::path config = store::config_dir();
    const Settings settings = read_settings(config);
    auto endpoint = api::check_mcp_api_address(settings, env_text("QUIVENLY_API_TOKEN"), env_text("QUIVENLY_API_PORT"),
                                               env_text("QUIVENLY_API_HOST"));
    if (!endpoint) {
        const std::string line = endpoint.error().message + "\n";
        (void)write_all(2, line);
        return 1;
    }
    // A closed standard output is a failed write (status 1), not a signal.
    ::signal(SIGPIPE, SIG_IGN);
    ToolContext context{*endpoint, config, [](std::string_view name) { return ssh::resolve_credential(name); }};

    LineReader reader(in_fd);
    std::string line;
    while (reader.next(line)) {
        if (!json::is_valid_utf8(line)) return 0;
        if (is_blank(line)) continue;
        std::optional<Value> reply;
        if (auto message = json::parse(line)) {
            reply = handle_mcp_message(*message, context);
        } else {
            reply = jsonrpc_error(nullptr, -32700, "Parse error");
        }
        if (!reply) continue;
        if (!write_all(out_fd, json::dump(*reply) + "\n")) return 1;
    }
    return 0;
}

}  // namespace qv::mcp
