// The local API's route table: picks the handler by method and path and
// answers with a whole response text.
#pragma once

#include <filesystem>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "api/http.hpp"
#include "records/connect_request.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "records/exec_records.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "records/session_records.hpp"

namespace qv::runtime {
class SessionRuntime;
}

namespace qv::api {

// What the routes need of the process's session runtime. The runtime
// implements it; tests give a fake one.
class SessionApi {
public:
    virtual ~SessionApi() = default;
    virtual std::vector<ApiSessionSummary> list_live_sessions() = 0;
    // Opens a session and waits for its open result at most `limit`; a late
    // result is the failure text "connect_timeout". May block.
    virtual Result<SessionInfo> open_session(const ConnectRequest& request, std::chrono::seconds limit) = 0;
    // The same for a one-shot run, whose session never reconnects: the
    // first close ends the run with its reason.
    virtual Result<SessionInfo> open_one_shot_session(const ConnectRequest& request, std::chrono::seconds limit) {
        return open_session(request, limit);
    }
    virtual void replace_session_secret(const std::string& id, const std::string& secret) = 0;
    // All output the session's buffer still holds.
    virtual Result<std::string> session_output(const std::string& id) = 0;
    virtual Status close_session(const std::string& id) = 0;
    // After close_session: waits (blocking) until the session's device is
    // released, so the answer comes when the line can be opened again.
    virtual void wait_session_released(const std::string&) {}
    virtual Status reconnect_now(const std::string& id) = 0;
    virtual Status cancel_reconnect(const std::string& id) = 0;
    virtual Result<std::uint64_t> session_output_end(const std::string& id) = 0;
    // The new position and the bytes since `position` that the buffer holds.
    virtual Result<std::pair<std::uint64_t, std::string>> read_session_output(const std::string& id,
                                                                              std::uint64_t position) = 0;
    // Every live session's id and running total of received bytes. By
    // default built from the list and each session's end.
    virtual std::vector<std::pair<std::string, std::uint64_t>> session_output_ends();
    // A break, once the write approval has let it through (a break is always
    // a write). May block. The error's code tells a refused write
    // (runtime's refusal code), an unknown session (kNotOpenCode) and, by
    // default, a build without breaks (kNotBuiltCode).
    virtual Result<TransportCheck> send_break(const std::string& id, std::optional<std::uint32_t> duration_ms);
    // Where tool reports (scan) are saved: the settings' logs folder.
    virtual std::filesystem::path logs_folder() { return {}; }
    // The runtime itself, for the routes that type into a session; null
    // where there is none (the route then answers 501).
    virtual runtime::SessionRuntime* session_runtime() { return nullptr; }

    // A reader's wake-up on new output: after each arm(), the next output
    // any session receives calls the wake once, from the receiving thread.
    class OutputWaker {
    public:
        virtual ~OutputWaker() = default;
        virtual void arm() = 0;
    };
    // Null when output cannot be watched; the reader then polls.
    virtual std::unique_ptr<OutputWaker> watch_output(std::function<void()> wake);
};

asio::awaitable<std::string> route_api_request(SessionApi& api, ApiRequest request);

// Body readers: a body that is not a JSON object gives every key as absent.
std::string body_text(const std::optional<json::Value>& body, std::string_view key, bool trim);
bool body_flag(const std::optional<json::Value>& body, std::string_view key);
std::optional<std::uint64_t> body_count(const std::optional<json::Value>& body, std::string_view key);

// Path helpers.
std::optional<std::string> match_session_subpath(std::string_view path, std::string_view suffix);
std::optional<std::string> session_id_from_path(std::string_view path);

// The open route's profile: aliases "target"/"hostname" for a missing "host",
// trimmed host, lower-cased protocol, a port given as digits in a string.
Result<ConnectRequest> connect_request_from_body(const std::optional<json::Value>& body);
// Seconds an open may take: wallTimeoutS, else connectTimeoutS + 8, else 20;
// never more than 120.
std::uint32_t open_deadline_seconds(const ConnectRequest& request);
// Empties every non-empty secret string member, at any depth.
void scrub_secret_fields(json::Value& v);

namespace text {
inline constexpr std::string_view kBadConnection = "Send a connection object with host, protocol, and credentials.";
inline constexpr std::string_view kNotBuilt = "This server runs without live sessions, so this route cannot answer.";
inline constexpr std::string_view kNotBuiltCode = "not_built";
inline constexpr std::string_view kBreakWholeMs =
    "Break duration must be a whole number of milliseconds from 250 to 5000.";
inline constexpr std::string_view kNotOpenCode = "not_open";
inline constexpr std::string_view kWriteRefusedCode = "agent_write_refused";
}  // namespace text

}  // namespace qv::api
