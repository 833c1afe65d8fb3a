// What each MCP tool does: the local-API route it calls, the guards in
// front of it (no secret typed into arguments ever leaves, credential names
// are resolved here, read-only tools keep to their verbs and the agent
// policy) and the masked result handed back to the agent.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/local_api_client.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "mcp/api_calls.hpp"

namespace qv::mcp {

using CredentialLookup = std::function<Result<std::string>(std::string_view)>;

// Settled once at start and handed to every call.
struct ToolContext {
    api::ApiEndpoint endpoint;
    std::filesystem::path config_dir;  // where "agent-policy.json" is read at each command tool call
    CredentialLookup resolve_credential;
};

inline constexpr std::string_view kIncludeId = "Include id.";
inline constexpr std::string_view kIncludeSessionId =
    "Include id from open_session. This does not open a new connection.";
inline constexpr std::string_view kIncludeCommands = "Include commands, or command.";
inline constexpr std::string_view kBadPasteAction = "action must be start, status, resume, skip, or abort.";
inline constexpr std::string_view kRawSecretRefused =
    R"({"error":"raw_password_refused","hint":"Use credential: \"NAME\". The value was not used."})";
inline constexpr std::string_view kOpenNeedsObject = "Give open_session its arguments as one JSON object.";

// The result of tools/call for `name` with `arguments` (any JSON value).
json::Value call_tool(const ToolContext& context, std::string_view name, const json::Value& arguments);

// {"content":[{"text":T,"type":"text"}],"isError":…,"structuredContent":…}
// with T the masked text; structuredContent only for a JSON object.
json::Value tool_result(std::string_view text, bool is_error);

// The member's text when `arguments` is an object and it is a non-empty text.
std::optional<std::string> string_argument(const json::Value& arguments, std::string_view name);

// The refusal when a secret was typed into the arguments.
std::optional<ToolOutcome> refuse_raw_secrets(const json::Value& arguments);

// `name_member` resolved into `secret_member` (the name removed), or the
// failure naming only the credential.
std::optional<ToolOutcome> resolve_credential_argument(json::Value& arguments, std::string_view name_member,
                                                       std::string_view secret_member, const CredentialLookup& resolve);

}  // namespace qv::mcp
