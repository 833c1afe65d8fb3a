// `quivenly mcp`: JSON-RPC 2.0 on standard input and output, one message a
// line, every tool carried out through the local API of a running window
// or headless instance. One thread; one message at a time.
#pragma once

#include <optional>

#include "base/json.hpp"
#include "mcp/tool_calls.hpp"

namespace qv::mcp {

// The reply to one parsed line; none for a notification or anything else
// without an id.
std::optional<json::Value> handle_mcp_message(const json::Value& message, const ToolContext& context);

// {"error":{"code":…,"message":…},"id":…,"jsonrpc":"2.0"}; a missing id is null.
json::Value jsonrpc_error(const json::Value* id, int code, std::string_view message);

// Reads the settings and the API variables, checks the address, then serves
// `in_fd` to `out_fd` until the input ends (0) or a reply cannot be written
// (1). A refused address is written to standard error (1, nothing read).
int run_mcp_server(int in_fd = 0, int out_fd = 1);

}  // namespace qv::mcp
