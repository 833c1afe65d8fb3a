// The tools the MCP server offers, in the order an agent sees them: names,
// descriptions, argument schemas and the four behaviour hints of each.
#pragma once

#include <span>
#include <string_view>

#include "base/json.hpp"

namespace qv::mcp {

// The seventeen definitions, keys in byte order at every level.
const json::Value& tool_catalogue();

}  // namespace qv::mcp
