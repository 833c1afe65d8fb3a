// The local API's routes that type into a device: send, and safe paste with
// its status and control. Every line that would change a device waits for
// the runtime's write approval; nothing in a request body can switch that
// off.
#pragma once

#include <filesystem>
#include <optional>
#include <chrono>
#include <functional>
#include <string>

#include <asio.hpp>

#include "base/json.hpp"
#include "base/result.hpp"
#include "records/connect_request.hpp"
#include "records/session_records.hpp"

namespace qv::runtime {
class SessionRuntime;
}

namespace qv::api {

// One program-log line when the body holds a key by which an agent tries to
// approve its own writes (allowWrite, approve, …); the key changes nothing.
void log_ignored_agent_fields(const std::optional<json::Value>& body, const std::filesystem::path& logs);
bool is_approval_like_key(std::string_view key);

// Runs an exec request on an open session (the session stays open).
asio::awaitable<std::string> session_exec_route(runtime::SessionRuntime& rt, std::string id, std::string raw_body,
                                                std::optional<json::Value> body);
// An exec over a connection of its own: approval before any connect, the
// session closed on every path.
asio::awaitable<std::string> exec_route(runtime::SessionRuntime& rt, std::string raw_body,
                                        std::optional<json::Value> body, std::chrono::seconds open_limit,
                                        std::function<Result<SessionInfo>(const ConnectRequest&)> open);

asio::awaitable<std::string> send_route(runtime::SessionRuntime& rt, std::optional<json::Value> body);
asio::awaitable<std::string> safe_paste_route(runtime::SessionRuntime& rt, std::string id,
                                              std::optional<json::Value> body);
std::string safe_paste_status_route(runtime::SessionRuntime& rt, const std::string& id);
asio::awaitable<std::string> safe_paste_control_route(runtime::SessionRuntime& rt, std::string id,
                                                      std::optional<json::Value> body);

}  // namespace qv::api
