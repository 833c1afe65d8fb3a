// The four tools that run device commands on an open session: exec, show
// and get only read and are held to their verbs and the agent policy here,
// before anything is sent; configure leaves each change to the API, where a
// person approves it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "mcp/tool_calls.hpp"

namespace qv::mcp {

ToolOutcome call_command_tool(const ToolContext& ctx, std::string_view tool, const json::Value& arguments);

// The whole tool result: configure is an error when the run says ok false.
json::Value call_configure_tool(const ToolContext& ctx, const std::string& id, const json::Value& arguments);

struct SessionTarget {
    std::string host;
    std::uint16_t port = 0;
};
// The session's host and port from the API's list; empty and 0 when it is
// not there or the list cannot be read.
SessionTarget session_target(const ToolContext& ctx, std::string_view id);

}  // namespace qv::mcp
