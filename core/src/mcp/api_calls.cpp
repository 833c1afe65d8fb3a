// Calls to the local API and the wording of their failures.
#include "mcp/api_calls.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/json.hpp"
#include "runtime/session/session_runtime.hpp"
#include "base/text.hpp"

namespace qv::mcp {

namespace {

// The API's own sentence: the `error` text of a JSON object body, else the
// body itself.
std::string error_detail(std::string_view body) {
    if (auto v = json::parse(body); v && v->is_object()) {
        for (const auto& [key, value] : json::members(*v))
            if (key == "error") {
                if (value.is_string()) return value.get<std::string>();
                break;
            }
    }
    return std::string(ascii_trim(body));
}

bool refused(const Error& error) {
    return error.code == api::kRefusedCode || error.message.find("(os error 111)") != std::string::npos;
}

}  // namespace

ToolOutcome call_local_api(const api::ApiEndpoint& endpoint, std::string_view method, std::string_view path,
                           std::string_view body, std::chrono::milliseconds read) {
    if (endpoint.token.empty()) return {std::string(kNoToken), true};
    api::ApiTimeouts limits;
    limits.read = read;
    auto answer = api::local_api_request(endpoint.port, endpoint.token, method, path, body, limits);
    if (!answer) {
        if (answer.error().code == api::kNoAnswerCode)
            return {fmt::format("The Quivenly API did not answer within {} seconds.",
                                std::chrono::duration_cast<std::chrono::seconds>(read).count()),
                    true};
        return {unreachable_api_text(answer.error(), endpoint), true};
    }
    return api_outcome(answer->status, answer->body, endpoint);
}

std::chrono::milliseconds held_write_read_timeout(std::size_t writes) {
    constexpr auto kPerWrite = runtime::kApprovalWait + std::chrono::seconds(10);
    const std::size_t held = std::min<std::size_t>(std::max<std::size_t>(writes, 1), 1000);
    return api::ApiTimeouts{}.read + kPerWrite * static_cast<std::int64_t>(held);
}

ToolOutcome api_outcome(std::uint16_t status, std::string_view body, const api::ApiEndpoint&) {
    if (status >= 200 && status <= 299) return {std::string(body), false};
    const std::string detail = error_detail(body);
    if (status == 401)
        return {"The API token was rejected. Set QUIVENLY_API_TOKEN to the token from Settings. " + detail, true};
    if (status == 403) return {detail, true};
    return {fmt::format("Quivenly API returned {}. {}", status, detail), true};
}

std::string unreachable_api_text(const Error& error, const api::ApiEndpoint& endpoint) {
    if (refused(error)) {
        if (endpoint.api_enabled)
            return fmt::format(
                "Nothing is listening on 127.0.0.1:{}. Start quivenly --headless, or leave the Quivenly window open "
                "with the local API enabled.",
                endpoint.port);
        return fmt::format(
            "The local API is off. Turn it on in Quivenly Settings, or run quivenly --headless. MCP only connects to "
            "127.0.0.1:{}.",
            endpoint.port);
    }
    return fmt::format("Could not reach the Quivenly API on 127.0.0.1:{}: {}", endpoint.port, error.message);
}

ToolOutcome read_event_stream(const api::ApiEndpoint& endpoint, const api::StreamLimits& limits) {
    if (endpoint.token.empty()) return {std::string(kNoToken), true};
    api::StreamRead read = api::read_api_stream(endpoint.port, endpoint.token, "/v1/events", limits);
    if (read.failure) {
        if (read.reached) return {read.failure->message, true};
        return {unreachable_api_text(*read.failure, endpoint), true};
    }
    if (read.bytes.empty()) return {std::string(kStreamDidNotStart), true};
    auto answer = api::parse_api_response(read.bytes);
    if (!answer) return {answer.error().message, true};
    return api_outcome(answer->status, answer->body, endpoint);
}

}  // namespace qv::mcp
