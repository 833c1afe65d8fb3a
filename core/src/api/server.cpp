// Accept loop and per-connection request reading of the local API.
#include "api/server.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>

namespace qv::api {

using asio::ip::tcp;
using namespace std::chrono_literals;

std::optional<std::uint64_t> LiveStreams::enter(std::function<void()> end_stream) {
    std::lock_guard lock(mutex_);
    if (ended_) return std::nullopt;
    const std::uint64_t ticket = next_++;
    streams_.emplace(ticket, std::move(end_stream));
    return ticket;
}

void LiveStreams::leave(std::uint64_t ticket) {
    std::function<void()> dropped;  // destroyed outside the lock
    std::lock_guard lock(mutex_);
    if (auto it = streams_.find(ticket); it != streams_.end()) {
        dropped = std::move(it->second);
        streams_.erase(it);
    }
}

void LiveStreams::end_all() {
    std::map<std::uint64_t, std::function<void()>> hooks;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        hooks.swap(streams_);
    }
    for (auto& [ticket, hook] : hooks) hook();
}

std::size_t LiveStreams::size() const {
    std::lock_guard lock(mutex_);
    return streams_.size();
}

asio::awaitable<void> ApiHandler::event_stream(tcp::socket socket, std::string, std::shared_ptr<const std::string>,
                                               std::shared_ptr<LiveStreams>) {
    std::string resp = json_error_response(404, text::kUnknownEndpoint);
    std::error_code ec;
    co_await asio::async_write(socket, asio::buffer(resp), asio::redirect_error(asio::use_awaitable, ec));
    socket.shutdown(tcp::socket::shutdown_send, ec);
    socket.close(ec);
}

class ApiServer : public std::enable_shared_from_this<ApiServer> {
public:
    ApiServer(asio::any_io_executor ex, std::shared_ptr<ApiHandler> handler, std::string token)
        : ex_(ex), acceptor_(asio::make_strand(ex)), handler_(std::move(handler)),
          token_(std::make_shared<const std::string>(std::move(token))) {}

    std::error_code bind(std::uint16_t port) {
        std::error_code ec;
        tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
        acceptor_.open(ep.protocol(), ec);
        if (ec) return ec;
        acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
        acceptor_.bind(ep, ec);
        if (ec) return ec;
        acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) return ec;
        port_ = acceptor_.local_endpoint(ec).port();
        return ec;
    }

    void start() {
        asio::co_spawn(acceptor_.get_executor(), accept_loop(shared_from_this()), asio::detached);
    }

    void stop() {
        streams_->end_all();
        asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
            self->stopped_ = true;
            std::error_code ec;
            self->acceptor_.close(ec);
        });
    }

    std::uint16_t port() const { return port_; }
    const std::string& token() const { return *token_; }

private:
    static asio::awaitable<void> accept_loop(std::shared_ptr<ApiServer> self) {
        auto delay = 5ms;
        while (!self->stopped_) {
            std::error_code ec;
            tcp::socket sock(asio::make_strand(self->ex_));
            co_await self->acceptor_.async_accept(sock, asio::redirect_error(asio::use_awaitable, ec));
            if (self->stopped_) break;
            if (ec) {
                // Out of descriptors or a transient failure: wait and try
                // again, longer each time it repeats, never spinning.
                asio::steady_timer t(self->acceptor_.get_executor(), delay);
                co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                delay = std::min(delay * 2, std::chrono::milliseconds(200));
                continue;
            }
            delay = 5ms;
            auto ex = sock.get_executor();
            asio::co_spawn(ex, serve_connection(std::move(sock), self->handler_, self->token_, self->streams_),
                           asio::detached);
        }
    }

    enum class ReadResult { Data, Eof, Timeout, TooLarge, Error };

    // One read of at most 8,192 bytes, waiting at most 8 seconds.
    static asio::awaitable<ReadResult> read_chunk(tcp::socket& sock, std::string& buf, std::string& error) {
        if (buf.size() > kMaxBufferBeforeRead) co_return ReadResult::TooLarge;
        char tmp[kReadChunk];
        // The timer and the read share the connection's strand. The state is
        // shared because an expiry already queued may run after we return.
        struct Watch {
            bool done = false;
            bool timed_out = false;
        };
        auto watch = std::make_shared<Watch>();
        asio::steady_timer timer(sock.get_executor(), std::chrono::seconds(kReadTimeoutSeconds));
        timer.async_wait([&sock, watch](std::error_code ec) {
            if (!ec && !watch->done) {
                watch->timed_out = true;
                std::error_code ignored;
                sock.cancel(ignored);
            }
        });
        std::error_code ec;
        std::size_t n = co_await sock.async_read_some(asio::buffer(tmp), asio::redirect_error(asio::use_awaitable, ec));
        watch->done = true;
        timer.cancel();
        const bool timed_out = watch->timed_out;
        if (timed_out) co_return ReadResult::Timeout;
        if (ec == asio::error::eof) co_return ReadResult::Eof;
        if (ec) {
            error = ec.message();
            co_return ReadResult::Error;
        }
        if (n == 0) co_return ReadResult::Eof;
        buf.append(tmp, n);
        co_return ReadResult::Data;
    }

    static std::string read_failure(ReadResult r, const std::string& error) {
        switch (r) {
            case ReadResult::Timeout: return json_error_response(408, text::kTimeout);
            case ReadResult::TooLarge: return json_error_response(400, text::kTooLarge);
            default: return json_error_response(400, fmt::format("The request could not be read ({}).", error));
        }
    }

    static asio::awaitable<void> answer(tcp::socket& sock, const std::string& response) {
        std::error_code ec;
        co_await asio::async_write(sock, asio::buffer(response), asio::redirect_error(asio::use_awaitable, ec));
        sock.shutdown(tcp::socket::shutdown_send, ec);
        sock.close(ec);
    }

    // Reads the request; returns its text, or leaves an error response.
    static asio::awaitable<std::optional<std::string>> read_request(tcp::socket& sock, std::string& response) {
        std::string head_buf, error;
        std::size_t head_end = std::string::npos;
        while (true) {
            head_end = head_buf.find("\r\n\r\n");
            if (head_end != std::string::npos) break;
            if (head_buf.size() > kMaxHeadSearch) {
                response = json_error_response(400, text::kHeadersTooLarge);
                co_return std::nullopt;
            }
            ReadResult r = co_await read_chunk(sock, head_buf, error);
            if (r == ReadResult::Eof) {
                response = json_error_response(400, head_buf.empty() ? text::kClosedBeforeRequest : text::kEndedInHead);
                co_return std::nullopt;
            }
            if (r != ReadResult::Data) {
                response = read_failure(r, error);
                co_return std::nullopt;
            }
        }
        std::string head = head_buf.substr(0, head_end);
        std::string body = head_buf.substr(head_end + 4);
        if (!json::is_valid_utf8(head)) {
            response = json_error_response(400, text::kHeadNotUtf8);
            co_return std::nullopt;
        }
        if (expects_continue(head)) {
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            std::error_code ec;
            co_await asio::async_write(sock, asio::buffer(kContinue), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                response = json_error_response(400, fmt::format("Could not acknowledge the request body ({}).", ec.message()));
                co_return std::nullopt;
            }
        }
        if (is_chunked(head)) {
            while (true) {
                auto decoded = read_chunked_body(body);
                if (auto* s = std::get_if<std::string>(&decoded)) {
                    body = std::move(*s);
                    break;
                }
                if (auto* e = std::get_if<ChunkError>(&decoded)) {
                    response = json_error_response(400, e->message);
                    co_return std::nullopt;
                }
                ReadResult r = co_await read_chunk(sock, body, error);
                if (r == ReadResult::Eof) {
                    response = json_error_response(400, text::kChunkedIncomplete);
                    co_return std::nullopt;
                }
                if (r != ReadResult::Data) {
                    response = read_failure(r, error);
                    co_return std::nullopt;
                }
            }
        } else {
            auto length = read_content_length(head);
            if (auto* e = std::get_if<ErrorResponse>(&length)) {
                response = e->text;
                co_return std::nullopt;
            }
            if (auto* n = std::get_if<std::uint64_t>(&length)) {
                while (body.size() < *n) {
                    ReadResult r = co_await read_chunk(sock, body, error);
                    if (r == ReadResult::Eof) {
                        response = json_error_response(400, text::kEndedBeforeLength);
                        co_return std::nullopt;
                    }
                    if (r != ReadResult::Data) {
                        response = read_failure(r, error);
                        co_return std::nullopt;
                    }
                }
                body.resize(*n);
            }
        }
        if (!json::is_valid_utf8(body)) {
            response = json_error_response(400, text::kBodyNotUtf8);
            co_return std::nullopt;
        }
        co_return head + "\r\n\r\n" + body;
    }

    static asio::awaitable<void> serve_connection(tcp::socket sock, std::shared_ptr<ApiHandler> handler,
                                                  std::shared_ptr<const std::string> token,
                                                  std::shared_ptr<LiveStreams> streams) {
        std::error_code ec;
        sock.set_option(tcp::no_delay(true), ec);
        std::string response;
        auto text = co_await read_request(sock, response);
        if (!text) {
            co_await answer(sock, response);
            co_return;
        }
        if (is_event_stream_request(*text)) {
            co_await handler->event_stream(std::move(sock), std::move(*text), token, std::move(streams));
            co_return;
        }
        auto request = parse_api_request(*text);
        if (!request) {
            co_await answer(sock, json_error_response(400, text::kNotHttp));
            co_return;
        }
        if (!token_matches(*token, request->token)) {
            co_await answer(sock, json_error_response(401, text::kWrongToken));
            co_return;
        }
        try {
            response = co_await handler->route(std::move(*request));
        } catch (const std::exception& e) {
            response = json_error_response(500, fmt::format("The request failed inside Quivenly ({}).", e.what()));
        }
        co_await answer(sock, response);
    }

    asio::any_io_executor ex_;
    tcp::acceptor acceptor_;
    std::shared_ptr<ApiHandler> handler_;
    std::shared_ptr<const std::string> token_;
    std::shared_ptr<LiveStreams> streams_ = std::make_shared<LiveStreams>();
    std::uint16_t port_ = 0;
    bool stopped_ = false;  // touched only on the acceptor's strand
};

ApiServerHandle::ApiServerHandle(std::shared_ptr<ApiServer> server) : server_(std::move(server)) {}

ApiServerHandle& ApiServerHandle::operator=(ApiServerHandle&& other) noexcept {
    if (this != &other) {
        stop();
        server_ = std::move(other.server_);
    }
    return *this;
}

ApiServerHandle::~ApiServerHandle() { stop(); }

void ApiServerHandle::stop() {
    if (server_) server_->stop();
    server_.reset();
}

std::uint16_t ApiServerHandle::port() const { return server_ ? server_->port() : 0; }

const std::string& ApiServerHandle::token() const {
    static const std::string empty;
    return server_ ? server_->token() : empty;
}

Result<ApiServerHandle> bind_local_api_listener(asio::any_io_executor executor, std::shared_ptr<ApiHandler> handler,
                                                std::string token, std::uint16_t port) {
    auto server = std::make_shared<ApiServer>(executor, std::move(handler), std::move(token));
    if (auto ec = server->bind(port)) return make_error(ec.message());
    server->start();
    return ApiServerHandle(std::move(server));
}

asio::thread_pool& blocking_pool() {
    static asio::thread_pool pool(std::max(4u, std::thread::hardware_concurrency() * 2));
    return pool;
}

void raise_open_file_limit() {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
}

}  // namespace qv::api
