// The local API's listener: binds 127.0.0.1, accepts, reads one request per
// connection under the size and time limits, checks the token and hands the
// request to the route table or the event stream.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio.hpp>

#include "api/http.hpp"
#include "base/result.hpp"

namespace qv::api {

// The event streams a server is serving. Stopping the server ends every one
// of them, so a stopped or replaced server (a changed token) streams nothing
// more. Thread-safe.
class LiveStreams {
public:
    // Registers a stream's end hook; none when the server has already
    // stopped (the stream then ends at once). The hook may run on any thread.
    std::optional<std::uint64_t> enter(std::function<void()> end_stream);
    void leave(std::uint64_t ticket);
    // Runs every end hook once; later enter() calls are refused.
    void end_all();
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::function<void()>> streams_;
    std::uint64_t next_ = 0;
    bool ended_ = false;
};

// What the server hands requests to. The route table answers one authorised
// request with a whole response text; the event stream owns the connection
// until it ends and makes its own parse and token check.
class ApiHandler {
public:
    virtual ~ApiHandler() = default;
    virtual asio::awaitable<std::string> route(ApiRequest request) = 0;
    virtual asio::awaitable<void> event_stream(asio::ip::tcp::socket socket, std::string request_text,
                                               std::shared_ptr<const std::string> token,
                                               std::shared_ptr<LiveStreams> streams);
};

class ApiServer;

// A running server. stop() ends the accept loop, closes the listener and
// ends the live event streams; other connections already accepted run to
// their end. Dropping the handle stops
// the server too, so a replaced server can never keep accepting.
class ApiServerHandle {
public:
    ApiServerHandle() = default;
    explicit ApiServerHandle(std::shared_ptr<ApiServer> server);
    ApiServerHandle(ApiServerHandle&&) noexcept = default;
    ApiServerHandle& operator=(ApiServerHandle&& other) noexcept;
    ~ApiServerHandle();

    void stop();
    std::uint16_t port() const;
    const std::string& token() const;
    explicit operator bool() const { return static_cast<bool>(server_); }

private:
    std::shared_ptr<ApiServer> server_;
};

// Binds 127.0.0.1:port (0 lets the system choose) and starts the accept loop
// on `executor`. The error is the system's text (address in use and the like).
Result<ApiServerHandle> bind_local_api_listener(asio::any_io_executor executor,
                                                std::shared_ptr<ApiHandler> handler, std::string token,
                                                std::uint16_t port);

// Runs `fn` on a thread meant for blocking work and resumes on the caller's
// executor with its result, so a slow route never holds an I/O thread.
// Pass a named function object and await a named result of this call: g++ 12
// destroys a capturing lambda temporary inside a co_await expression twice.
asio::thread_pool& blocking_pool();
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(F fn) {
    auto ex = co_await asio::this_coro::executor;
    co_await asio::post(blocking_pool(), asio::use_awaitable);
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
        fn();
        co_await asio::post(ex, asio::use_awaitable);
    } else {
        auto result = fn();
        co_await asio::post(ex, asio::use_awaitable);
        co_return result;
    }
}

// Raises this process's open-file limit to its hard limit, so many clients
// and sessions at once do not run out of descriptors.
void raise_open_file_limit();

}  // namespace qv::api
