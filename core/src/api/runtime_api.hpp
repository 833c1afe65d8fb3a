// The local API on the process's session runtime: the SessionApi the routes
// and the event stream use, and the handler the server is given.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>

#include "api/routes.hpp"
#include "api/server.hpp"
#include "runtime/session/session_runtime.hpp"

namespace qv::api {

// Opens one session in the runtime and waits for its open result. `cancel`
// is set when the caller stopped waiting; the opener should then give up.
using SessionOpener = std::function<Result<SessionInfo>(ConnectRequest request, const std::atomic<bool>& cancel)>;

// The opener of this build; a `one_shot` one opens sessions that never
// reconnect.
SessionOpener runtime_session_opener(std::shared_ptr<runtime::SessionRuntime> runtime, bool one_shot = false);

class RuntimeSessionApi final : public SessionApi {
public:
    // `one_shot` opens the sessions of one-shot runs; empty: `opener` does.
    RuntimeSessionApi(std::shared_ptr<runtime::SessionRuntime> runtime, SessionOpener opener,
                      SessionOpener one_shot = {});

    std::vector<ApiSessionSummary> list_live_sessions() override;
    // Runs the opener on a thread of its own and waits at most `limit`. When
    // the limit passes first the open is cancelled, and a session it still
    // makes is closed at once, so no device line is held by a session that
    // nobody knows of.
    Result<SessionInfo> open_session(const ConnectRequest& request, std::chrono::seconds limit) override;
    Result<SessionInfo> open_one_shot_session(const ConnectRequest& request, std::chrono::seconds limit) override;
    void replace_session_secret(const std::string& id, const std::string& secret) override;
    Result<std::string> session_output(const std::string& id) override;
    Status close_session(const std::string& id) override;
    void wait_session_released(const std::string& id) override;
    Status reconnect_now(const std::string& id) override;
    Status cancel_reconnect(const std::string& id) override;
    Result<std::uint64_t> session_output_end(const std::string& id) override;
    Result<std::pair<std::uint64_t, std::string>> read_session_output(const std::string& id,
                                                                      std::uint64_t position) override;
    std::vector<std::pair<std::string, std::uint64_t>> session_output_ends() override;
    Result<TransportCheck> send_break(const std::string& id, std::optional<std::uint32_t> duration_ms) override;
    std::filesystem::path logs_folder() override;
    runtime::SessionRuntime* session_runtime() override { return runtime_.get(); }
    std::unique_ptr<OutputWaker> watch_output(std::function<void()> wake) override;

    // The open deadline in tests; the routes give whole seconds.
    Result<SessionInfo> open_session_within(const ConnectRequest& request, std::chrono::milliseconds limit,
                                            bool one_shot = false);

private:
    std::shared_ptr<runtime::SessionRuntime> runtime_;
    SessionOpener opener_;
    SessionOpener one_shot_opener_;
};

// The route table and the event stream over one SessionApi.
class LocalApiHandler final : public ApiHandler {
public:
    explicit LocalApiHandler(std::shared_ptr<SessionApi> api) : api_(std::move(api)) {}
    asio::awaitable<std::string> route(ApiRequest request) override;
    asio::awaitable<void> event_stream(asio::ip::tcp::socket socket, std::string request_text,
                                       std::shared_ptr<const std::string> token,
                                       std::shared_ptr<LiveStreams> streams) override;

private:
    std::shared_ptr<SessionApi> api_;
};

namespace text {
inline constexpr std::string_view kConnectTimeout = "connect_timeout";
inline constexpr std::string_view kOpenFailedInside = "The connection task stopped before it finished.";
inline constexpr std::string_view kTooManyOpening =
    "Quivenly is already opening {} sessions; try again when one of them has opened.";
}  // namespace text

}  // namespace qv::api
