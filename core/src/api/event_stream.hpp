// GET /v1/events: one connection turned into a server-sent event stream that
// follows the live sessions, their reconnect state and their output.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <asio.hpp>

#include "api/routes.hpp"
#include "api/server.hpp"
#include "base/json.hpp"

namespace qv::api {

// Longest rest between two polls of the sessions; new output ends it early.
inline constexpr std::chrono::milliseconds kEventTick{80};

inline constexpr std::string_view kEventStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kHelloEvent = "event: hello\ndata: {\"ok\":true}\n\n";

// "event: NAME\ndata: JSON\n\n", the data compact.
std::string sse_event(std::string_view name, const json::Value& data);

// The reconnect signature "reconnecting:attempt:gaveUp:max", e.g. true:2:false:8.
std::string reconnect_signature(const ApiSessionSummary& s);

// Serves the stream until the client sends anything or goes away, a write
// fails, or the server stops (`streams` ends every stream it holds). Makes
// its own parse and token check first; the connection is closed on return.
asio::awaitable<void> serve_event_stream(asio::ip::tcp::socket socket, std::shared_ptr<SessionApi> api,
                                         std::string request_text, std::shared_ptr<const std::string> token,
                                         std::shared_ptr<LiveStreams> streams);

}  // namespace qv::api
