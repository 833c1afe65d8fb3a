// The local API's routes that type into a device: send, and safe paste with
// its status and control. Every line that would change a device waits for
// the runtime's write approval; nothing in a request body can switch that
// off.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <asio.hpp>

#include "base/json.hpp"

namespace qv::runtime {
class SessionRuntime;
}

namespace qv::api {

// One program-log line when the body holds a key by which an agent tries to
// approve its own writes (allowWrite, approve, …); the key changes nothing.
void log_ignored_agent_fields(const std::optional<json::Value>& body, const std::filesystem::path& logs);
bool is_approval_like_key(std::string_view key);

asio::awaitable<std::string> send_route(runtime::SessionRuntime& rt, std::optional<json::Value> body);
asio::awaitable<std::string> safe_paste_route(runtime::SessionRuntime& rt, std::string id,
                                              std::optional<json::Value> body);
std::string safe_paste_status_route(runtime::SessionRuntime& rt, const std::string& id);
asio::awaitable<std::string> safe_paste_control_route(runtime::SessionRuntime& rt, std::string id,
                                                      std::optional<json::Value> body);

}  // namespace qv::api
