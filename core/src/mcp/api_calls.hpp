// The MCP server's way to the local API: one call per tool, and every
// failure worded for the agent and the person behind it (where the API is,
// how to start it, where the token comes from).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "api/local_api_client.hpp"

namespace qv::mcp {

// What one tool call came to: the API's body as received, or a sentence.
struct ToolOutcome {
    std::string text;
    bool error = false;
};

inline constexpr std::string_view kNoToken =
    "No API token. Set QUIVENLY_API_TOKEN, or turn the API on in Settings so Quivenly saves a token.";
inline constexpr std::string_view kStreamDidNotStart = "The event stream did not start.";

// One request to 127.0.0.1 on the endpoint's port; `path` already encoded.
// `read` is how long the answer may take; an answer that does not come in
// time is reported as that, never as an API that cannot be reached.
ToolOutcome call_local_api(const api::ApiEndpoint& endpoint, std::string_view method, std::string_view path,
                           std::string_view body, std::chrono::milliseconds read = api::ApiTimeouts{}.read);

// The read time-out of a call that may hold `writes` writes for a person's
// approval, one after another: the plain time-out plus, for each, the whole
// approval wait and a margin for sending it. The agent then hears what
// happened (sent, refused, nobody approved) instead of a time-out while the
// write may still go out.
std::chrono::milliseconds held_write_read_timeout(std::size_t writes);

// The outcome of an answer that arrived: 2xx is the body; 401, 403 and any
// other status are worded around the API's own error sentence.
ToolOutcome api_outcome(std::uint16_t status, std::string_view body, const api::ApiEndpoint& endpoint);

// The sentence for a request that never got an answer.
std::string unreachable_api_text(const Error& error, const api::ApiEndpoint& endpoint);

// The first 0.9 s of GET /v1/events, as the raw stream text.
ToolOutcome read_event_stream(const api::ApiEndpoint& endpoint, const api::StreamLimits& limits = {});

}  // namespace qv::mcp
