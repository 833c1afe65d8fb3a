// The local API's listener: binds 127.0.0.1, accepts, reads one request per
// connection under the size and time limits, checks the token and hands the
// request to the route table or the event stream.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>

#include <asio.hpp>

#include "api/http.hpp"
#include "base/result.hpp"
#include "base/worker_pool.hpp"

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
    // stop(), then waits up to `limit` for the server's threads to finish
    // their connections and joins them, and drains waiting_pool() and
    // opening_pool(), so
    // nothing the server holds (the handler, the runtime behind it) is
    // released on one of them while the process exits. True when every
    // thread has finished.
    bool stop_and_wait(std::chrono::milliseconds limit);
    // With ServerLimits::caller_serves_first: serves the first I/O thread's
    // connections on the calling thread for `d`, then returns. Otherwise,
    // or after the stop, it only waits.
    void serve_for(std::chrono::milliseconds d);
    std::uint16_t port() const;
    const std::string& token() const;
    explicit operator bool() const { return static_cast<bool>(server_); }

private:
    std::shared_ptr<ApiServer> server_;
};

// What the server allows a connection before it is authorised.
struct ServerLimits {
    // One read waits at most this long.
    std::chrono::milliseconds read_timeout{std::chrono::seconds(kReadTimeoutSeconds)};
    // The whole head, from the accept to its blank line, at most this long.
    std::chrono::milliseconds head_deadline{std::chrono::seconds(30)};
    // Connections that have not yet shown the token; over this the one that
    // has been quiet longest is dropped to make room.
    std::size_t max_unauthorised = 1024;
    // I/O threads, each with its own acceptor; 0 sizes them to the machine.
    // The first answers at once; the others start after its first answer.
    unsigned io_threads = 0;
    // The caller's thread is the first I/O thread (ApiServerHandle::serve_for,
    // stop_and_wait): a process that only serves answers its first request
    // without waiting for a new thread to be scheduled.
    bool caller_serves_first = false;
};

// Binds 127.0.0.1:port (0 lets the system choose) and starts accepting on
// the server's own I/O threads; `executor` is not used by the connections.
// The error is the system's text (address in use and the like).
Result<ApiServerHandle> bind_local_api_listener(asio::any_io_executor executor,
                                                std::shared_ptr<ApiHandler> handler, std::string token,
                                                std::uint16_t port, ServerLimits limits = {});

// Runs `fn` on a thread meant for blocking work and resumes on the caller's
// executor with its result, so a slow route never holds an I/O thread.
asio::thread_pool& blocking_pool();

// The threads of this process's servers for work that mostly waits (an open
// until its deadline, a write approval until a person answers): made as the
// work comes, at most kWaitingThreads at once and kWaitingQueued more
// waiting their turn, drained by ApiServerHandle::stop_and_wait.
WorkerPool& waiting_pool();
inline constexpr std::size_t kWaitingThreads = 256;
inline constexpr std::size_t kWaitingQueued = 1024;
// The openers of sessions asked for through the API, apart from the
// requests that wait for them (so no request waits on a job queued behind
// itself): at most kOpeningThreads at once, no queue.
WorkerPool& opening_pool();
inline constexpr std::size_t kOpeningThreads = 256;

// What a route's waiting work throws when the pool is full; the server
// answers 503 with its text.
struct ApiBusy : std::runtime_error {
    ApiBusy();
};

namespace detail {
// Runs `job` through `start` (which may refuse: the route then throws
// ApiBusy) and resumes the awaiting coroutine on its own executor when it is
// done. The executor counts the job as its work meanwhile, so the I/O
// thread and its server outlive it.
template <class R, class F, class Start>
asio::awaitable<R> await_off_thread(F& fn, Start start) {
    std::optional<R> out;
    std::exception_ptr failed;
    struct Slots {
        F* fn;
        std::optional<R>* out;
        std::exception_ptr* failed;
    } slots{&fn, &out, &failed};
    // Captures only pointers into this frame, which stays put while suspended.
    auto initiation = [slots, start](auto handler) {
        using Handler = decltype(handler);
        auto ex = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        auto held = std::make_shared<std::optional<Handler>>(std::move(handler));
        auto resume = [held, ex] { asio::post(ex, std::move(**held)); };
        const bool started = start([slots, resume] {
            try {
                slots.out->emplace((*slots.fn)());
            } catch (...) {
                *slots.failed = std::current_exception();
            }
            resume();
        });
        if (!started) {
            *slots.failed = std::make_exception_ptr(ApiBusy());
            resume();
        }
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(initiation, asio::use_awaitable);
    if (failed) std::rethrow_exception(failed);
    co_return std::move(*out);
}
}  // namespace detail

// Pass a named function object and await a named result of this call: g++ 12
// destroys a capturing lambda temporary inside a co_await expression twice.
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(F fn) {
    using R = std::invoke_result_t<F>;
    auto start = [](std::function<void()> work) {
        asio::post(blocking_pool(), std::move(work));
        return true;
    };
    if constexpr (std::is_void_v<R>) {
        auto wrapped = [&fn] { return (fn(), true); };
        (void)co_await detail::await_off_thread<bool>(wrapped, start);
    } else {
        co_return co_await detail::await_off_thread<R>(fn, start);
    }
}

// Like run_blocking on a thread of waiting_pool(): for work that mostly
// waits, so many of them can wait at once without holding an I/O thread.
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_on_own_thread(F fn) {
    using R = std::invoke_result_t<F>;
    auto start = [](std::function<void()> work) { return waiting_pool().post(std::move(work)); };
    co_return co_await detail::await_off_thread<R>(fn, start);
}

// Raises this process's open-file limit to its hard limit, so many clients
// and sessions at once do not run out of descriptors.
void raise_open_file_limit();

}  // namespace qv::api
