// The local API's network-tool routes: scan, ping, trace, max-sessions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <asio.hpp>

#include "base/json.hpp"

namespace qv::api {

// The first non-empty trimmed text (string or number) of "host", "target"
// and "hostname".
std::string target_host_from_body(const std::optional<json::Value>& body);
// "ports" as text: a string (trimmed), or an array's strings and numbers
// joined with ","; none otherwise.
std::optional<std::string> ports_from_body(const std::optional<json::Value>& body);

// `logs` is the folder scan reports are saved in.
asio::awaitable<std::string> scan_route(std::optional<json::Value> body, std::filesystem::path logs);
asio::awaitable<std::string> ping_route(std::optional<json::Value> body);
asio::awaitable<std::string> trace_route(std::optional<json::Value> body);
std::string max_sessions_route();

}  // namespace qv::api
