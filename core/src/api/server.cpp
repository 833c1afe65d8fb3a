// Accept loop and per-connection request reading of the local API.
#include "api/server.hpp"

#include "api/request_framing.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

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

namespace {

using Clock = std::chrono::steady_clock;

// Connections one wake of an accept loop takes at most.
constexpr int kAcceptBatch = 32;

struct Shard;

// What every connection of one server shares; read-only after the start.
struct ServerShared {
    std::shared_ptr<ApiHandler> handler;
    std::shared_ptr<const std::string> token;
    std::shared_ptr<LiveStreams> streams;
    ServerLimits limits;
    std::size_t unauthorised_per_shard = 1;
};

// One connection, owned by its coroutine and by its watchdog timer. Lives
// on its shard's single thread, so nothing here needs a lock.
struct Connection : std::enable_shared_from_this<Connection> {
    Connection(tcp::socket s, asio::io_context& io) : sock(std::move(s)), watchdog(io) {}

    tcp::socket sock;
    asio::steady_timer watchdog;
    Clock::time_point read_due{};
    Clock::time_point head_due = Clock::time_point::max();
    bool waiting = false;    // suspended until the socket is readable
    bool watching = false;   // the watchdog is armed
    bool timed_out = false;
    bool dropped = false;    // made room for a newer connection
    bool unauthorised = false;
    std::list<Connection*>::iterator queue_at{};

    Clock::time_point due() const { return std::min(read_due, head_due); }
};

// One I/O thread: its io_context and its connections that have not shown
// the token, quietest first. The first one also owns the listening socket
// and hands each connection it accepts to the next shard in turn.
struct Shard {
    asio::io_context io{1};
    std::mutex finished_mutex;
    std::condition_variable finished_cv;
    bool finished = false;  // its thread has run out of work
    tcp::acceptor acceptor{io};
    std::list<Connection*> unauthorised;
    // The shards after the first: without an acceptor, each is kept
    // running by this until the server stops.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep;
    // The first shard only, on its thread: starts the other shards' threads,
    // once, and fills `peers`. Called when its first connection has been
    // answered or a second one comes, so their start never stands between a
    // new server and its first answer.
    std::function<void()> start_others;
    std::vector<std::shared_ptr<Shard>> peers;
    std::size_t turn = 0;  // whose turn the next connection is: 0 this shard, then peers

    // The shard for the next connection.
    const std::shared_ptr<Shard>* next_shard() {
        if (peers.empty()) return nullptr;
        turn = (turn + 1) % (peers.size() + 1);
        return turn == 0 ? nullptr : &peers[turn - 1];
    }

    void others_now() {
        if (start_others) std::exchange(start_others, {})();
    }

    void admit(Connection& c, std::size_t cap) {
        while (unauthorised.size() >= cap && !unauthorised.empty()) {
            Connection* oldest = unauthorised.front();
            unauthorised.pop_front();
            oldest->unauthorised = false;
            oldest->dropped = true;
            std::error_code ec;
            oldest->sock.cancel(ec);
        }
        c.queue_at = unauthorised.insert(unauthorised.end(), &c);
        c.unauthorised = true;
    }
    void touched(Connection& c) {
        if (c.unauthorised) unauthorised.splice(unauthorised.end(), unauthorised, c.queue_at);
    }
    void authorised(Connection& c) {
        if (!c.unauthorised) return;
        unauthorised.erase(c.queue_at);
        c.unauthorised = false;
    }
};

// The watchdog fires at the earliest deadline it knew of; a read that began
// since then moved the deadline, so it sleeps again instead of being re-armed
// on every read.
void arm_watchdog(const std::shared_ptr<Connection>& c, Clock::time_point at) {
    c->watching = true;
    c->watchdog.expires_at(at);
    c->watchdog.async_wait([c](std::error_code ec) {
        c->watching = false;
        if (ec) return;
        const auto now = Clock::now();
        if (now < c->due()) {
            arm_watchdog(c, c->due());
        } else if (c->waiting) {
            c->timed_out = true;
            std::error_code ignored;
            c->sock.cancel(ignored);
        } else {
            // Past due while not waiting for the client (writing 100
            // Continue): the next wait gets a fresh read timeout.
            arm_watchdog(c, now + std::chrono::milliseconds(100));
        }
    });
}

void stop_watchdog(Connection& c) {
    c.read_due = c.head_due = Clock::time_point::max();
    if (c.watching) c.watchdog.cancel();
}

enum class ReadResult { Data, Eof, Timeout, Dropped, Error };

// Appends what the socket holds, waiting for it when nothing is there yet.
// Nothing is allocated while waiting: the bytes go through one scratch
// buffer of the thread straight into `buf`. The read never blocks whatever
// the descriptor's mode; the watchdog is armed at the first wait, so a
// request that came whole never starts a timer.
asio::awaitable<ReadResult> read_more(Connection& c, const ServerLimits& limits, std::string& buf,
                                      std::string& error) {
    thread_local char scratch[kReadChunk];
    c.read_due = Clock::now() + limits.read_timeout;
    for (;;) {
        std::error_code ec;
        const ssize_t n = ::recv(c.sock.native_handle(), scratch, sizeof scratch, MSG_DONTWAIT);
        if (n == 0) co_return ReadResult::Eof;
        if (n > 0) {
            buf.append(scratch, static_cast<std::size_t>(n));
            co_return ReadResult::Data;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            error = std::error_code(errno, std::system_category()).message();
            co_return ReadResult::Error;
        }
        if (!c.watching) arm_watchdog(c.shared_from_this(), c.due());
        c.waiting = true;
        co_await c.sock.async_wait(tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
        c.waiting = false;
        if (c.dropped) co_return ReadResult::Dropped;
        if (c.timed_out) co_return ReadResult::Timeout;
        if (ec) {
            error = ec.message();
            co_return ReadResult::Error;
        }
    }
}

std::string read_failure(ReadResult r, const std::string& error) {
    switch (r) {
        case ReadResult::Timeout: return json_error_response(408, text::kTimeout);
        default: return json_error_response(400, fmt::format("The request could not be read ({}).", error));
    }
}

// What the socket takes at once goes in one call; only a rest it could not
// take yet is waited for.
asio::awaitable<void> answer(Connection& c, std::string_view response) {
    std::error_code ec;
    if (!c.dropped) {
        const ssize_t n = ::send(c.sock.native_handle(), response.data(), response.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) response.remove_prefix(static_cast<std::size_t>(n));
        if (n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            if (!response.empty())
                co_await asio::async_write(c.sock, asio::buffer(response),
                                           asio::redirect_error(asio::use_awaitable, ec));
        }
    }
    c.sock.shutdown(tcp::socket::shutdown_send, ec);
    c.sock.close(ec);
}

// One more read for the framing, which a close answers too (`ended`).
// False when the request ends here, with its response left (none for a
// dropped connection).
asio::awaitable<bool> read_for_framing(Connection& c, const ServerLimits& limits, std::string& buf, bool& ended,
                                       std::string& response) {
    std::string error;
    const ReadResult r = co_await read_more(c, limits, buf, error);
    if (r == ReadResult::Data) co_return true;
    if (r == ReadResult::Eof) {
        ended = true;
        co_return true;
    }
    if (r != ReadResult::Dropped) response = read_failure(r, error);
    co_return false;
}

struct ReadRequest {
    ApiRequest request;
    std::size_t head_size = 0;  // bytes before the blank line
};

// Reads the head, checks the token, then reads the body: a client without
// the token never gets a byte of its body read. Returns the request, or
// leaves the error response (none for a dropped connection).
asio::awaitable<std::optional<ReadRequest>> read_request(Connection& c, Shard& shard, const ServerShared& shared,
                                                         std::string& buf, std::string& response) {
    std::size_t searched = 0;
    bool ended = false;
    RequestHead head;
    while (true) {
        auto framed = frame_head(buf, ended, searched);
        if (auto* h = std::get_if<RequestHead>(&framed)) {
            head = std::move(*h);
            break;
        }
        if (auto* e = std::get_if<ErrorResponse>(&framed)) {
            response = std::move(e->text);
            co_return std::nullopt;
        }
        if (!co_await read_for_framing(c, shared.limits, buf, ended, response)) co_return std::nullopt;
        if (!ended) shard.touched(c);
    }
    c.head_due = Clock::time_point::max();
    if (!token_matches(*shared.token, head.request.token)) {
        response = json_error_response(401, text::kWrongToken);
        co_return std::nullopt;
    }
    shard.authorised(c);

    if (head.expects_continue) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        std::error_code ec;
        co_await asio::async_write(c.sock, asio::buffer(kContinue), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            response = json_error_response(400, fmt::format("Could not acknowledge the request body ({}).", ec.message()));
            co_return std::nullopt;
        }
    }
    std::string body = buf.substr(head.size + 4);
    ended = false;
    while (true) {
        auto framed = frame_body(head, body, ended);
        if (auto* b = std::get_if<std::string>(&framed)) {
            body = std::move(*b);
            break;
        }
        if (auto* e = std::get_if<ErrorResponse>(&framed)) {
            response = std::move(e->text);
            co_return std::nullopt;
        }
        if (!co_await read_for_framing(c, shared.limits, body, ended, response)) co_return std::nullopt;
    }
    buf.resize(head.size);
    ReadRequest out{std::move(head.request), head.size};
    out.request.body = std::move(body);
    co_return out;
}

asio::awaitable<void> serve_connection(std::shared_ptr<Shard> shard, std::shared_ptr<const ServerShared> shared,
                                       tcp::socket sock) {
    // Non-blocking and without Nagle's delay from the accept and the
    // listener: no call of its own for either.
    auto c = std::make_shared<Connection>(std::move(sock), shard->io);
    shard->admit(*c, shared->unauthorised_per_shard);
    const auto now = Clock::now();
    c->read_due = now + shared->limits.read_timeout;
    c->head_due = now + shared->limits.head_deadline;

    std::string buf, response;
    auto got = co_await read_request(*c, *shard, *shared, buf, response);
    stop_watchdog(*c);
    if (!got) {
        co_await answer(*c, response);
        shard->authorised(*c);
        co_return;
    }
    if (is_event_stream_request(got->request)) {
        // The stream makes its own parse and token check on the whole text.
        std::string text = std::move(buf);
        text += "\r\n\r\n";
        text += got->request.body;
        co_await shared->handler->event_stream(std::move(c->sock), std::move(text), shared->token, shared->streams);
        co_return;
    }
    try {
        response = co_await shared->handler->route(std::move(got->request));
    } catch (const ApiBusy& e) {
        response = json_error_response(503, e.what());
    } catch (const std::exception& e) {
        response = json_error_response(500, fmt::format("The request failed inside Quivenly ({}).", e.what()));
    }
    co_await answer(*c, response);
}

asio::awaitable<void> accept_loop(std::shared_ptr<Shard> shard, std::shared_ptr<const ServerShared> shared) {
    auto delay = 5ms;
    bool first = true;
    while (shard->acceptor.is_open()) {
        std::error_code ec;
        co_await shard->acceptor.async_wait(tcp::acceptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
        if (ec == asio::error::operation_aborted || !shard->acceptor.is_open()) break;
        // Every connection waiting is taken on one wake (up to a batch, so
        // the connections of this thread get their turn).
        for (int batch = 0; !ec && batch < kAcceptBatch; ++batch) {
            // Accepted close-on-exec in the same call, so no program started
            // meanwhile (a web view's helper, a browser) inherits the
            // connection; non-blocking, as every read and write is.
            const int fd =
                ::accept4(shard->acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (fd < 0 && (errno == ECONNABORTED || errno == EINTR)) continue;
            if (fd < 0) {
                ec = std::error_code(errno, std::system_category());
                break;
            }
            delay = 5ms;
            if (!first) shard->others_now();
            if (const auto* other = shard->next_shard()) {
                // Registered with the other thread's reactor here, served
                // there: one wake of that thread per connection.
                tcp::socket sock((*other)->io);
                sock.assign(tcp::v4(), fd, ec);
                if (ec) {
                    ::close(fd);
                    break;
                }
                asio::post((*other)->io, [target = *other, shared, sock = std::move(sock)]() mutable {
                    asio::co_spawn(target->io, serve_connection(target, shared, std::move(sock)), asio::detached);
                });
                continue;
            }
            tcp::socket sock(shard->io);
            sock.assign(tcp::v4(), fd, ec);
            if (ec) {
                ::close(fd);
                break;
            }
            asio::co_spawn(shard->io, serve_connection(shard, shared, std::move(sock)),
                           [shard, first](std::exception_ptr) {
                               if (first) shard->others_now();
                           });
            first = false;
        }
        if (ec) {
            // Out of descriptors or a transient failure: wait and try
            // again, longer each time it repeats, never spinning.
            asio::steady_timer t(shard->io, delay);
            co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            delay = std::min(delay * 2, std::chrono::milliseconds(200));
        }
    }
}

unsigned io_threads_for(const ServerLimits& limits) {
    if (limits.io_threads != 0) return limits.io_threads;
    // A local API for scripts and agents: a few threads carry it, and each
    // one costs start-up time.
    return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 8u);
}

// A server's I/O threads. Each is joined once it has run out of work; one
// still serving a connection when its server goes is left to end on its
// own: it holds its shard (and through it the handler) and touches nothing
// else.
struct IoThreads {
    struct Entry {
        std::shared_ptr<std::atomic<bool>> ended;  // set as the thread's last step
        std::thread thread;
    };
    std::mutex mutex;
    std::vector<Entry> threads;

    // The thread keeps its shard alive and leaves when the acceptor is
    // closed and the last connection on it has ended.
    void start(const std::shared_ptr<Shard>& shard) {
        auto ended = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lock(mutex);
        threads.push_back({ended, std::thread([shard = std::shared_ptr<Shard>(shard), ended]() mutable {
                               pthread_setname_np(pthread_self(), "qv-api");
                               shard->io.run();
                               {
                                   std::lock_guard lock(shard->finished_mutex);
                                   shard->finished = true;
                                   shard->finished_cv.notify_all();
                               }
                               shard.reset();
                               ended->store(true);
                           })});
    }

    void join_finished() {
        std::vector<std::thread> done;
        {
            std::lock_guard lock(mutex);
            for (auto& e : threads)
                if (e.thread.joinable() && e.ended->load()) done.push_back(std::move(e.thread));
        }
        for (auto& t : done) t.join();
    }

    ~IoThreads() {
        for (auto& e : threads) {
            if (!e.thread.joinable()) continue;
            if (e.ended->load() && e.thread.get_id() != std::this_thread::get_id()) e.thread.join();
            else e.thread.detach();
        }
    }
};

}  // namespace

class ApiServer : public std::enable_shared_from_this<ApiServer> {
public:
    ApiServer(std::shared_ptr<ApiHandler> handler, std::string token, ServerLimits limits)
        : caller_serves_first_(limits.caller_serves_first) {
        auto s = std::make_shared<ServerShared>();
        s->handler = std::move(handler);
        s->token = std::make_shared<const std::string>(std::move(token));
        s->streams = streams_;
        s->limits = limits;
        const unsigned n = io_threads_for(limits);
        s->unauthorised_per_shard = std::max<std::size_t>(1, (limits.max_unauthorised + n - 1) / n);
        shared_ = std::move(s);
        others_->wanted = n - 1;
    }

    std::error_code bind(std::uint16_t port) {
        std::error_code ec;
        tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
        auto& acceptor = first_->acceptor;
        // Our own socket call, close-on-exec from birth (a listener inherited
        // by a child would outlive our stop and could take our connections),
        // non-blocking as its accept loop takes connections until none is left.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return std::error_code(errno, std::system_category());
        acceptor.assign(ep.protocol(), fd, ec);
        if (ec) {
            ::close(fd);
            return ec;
        }
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        // Accepted connections take it over (Linux copies it), so streamed
        // frames and an answer after 100 Continue go out at once.
        acceptor.set_option(tcp::no_delay(true), ec);
        acceptor.bind(ep, ec);
        if (ec) return ec;
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) return ec;
        port_ = acceptor.local_endpoint(ec).port();
        return ec;
    }

    void start() {
        asio::co_spawn(first_->io, accept_loop(first_, shared_), asio::detached);
        if (others_->wanted > 0) {
            // Called on the first shard's thread, where its acceptor is
            // closed too: a stopped server starts no more threads.
            first_->start_others = [first = first_.get(), others = others_, threads = io_threads_] {
                if (first->acceptor.is_open()) first->peers = others->start(*threads);
            };
        }
        if (!caller_serves_first_) io_threads_->start(first_);
    }

    // The first shard's connections, served on the calling thread for `d`.
    void serve_for(std::chrono::milliseconds d) {
        const auto until = Clock::now() + d;
        if (caller_serves_first_) first_->io.run_until(until);
        // Nothing left to serve (or another thread serves): just the wait.
        std::this_thread::sleep_until(until);
    }

    void stop() {
        streams_->end_all();
        release(first_);
        std::lock_guard lock(others_->mutex);
        others_->stopped = true;
        for (auto& shard : others_->shards) release(shard);
    }

    bool wait_finished(Clock::time_point until) {
        if (caller_serves_first_) {
            // The connections still open run to their end here, within the limit.
            first_->io.run_until(until);
            std::lock_guard lock(first_->finished_mutex);
            first_->finished = first_->io.stopped();
        }
        std::vector<std::shared_ptr<Shard>> all{first_};
        {
            std::lock_guard lock(others_->mutex);
            all.insert(all.end(), others_->shards.begin(), others_->shards.end());
        }
        bool done = true;
        for (auto& shard : all) {
            std::unique_lock lock(shard->finished_mutex);
            done = shard->finished_cv.wait_until(lock, until, [&] { return shard->finished; }) && done;
        }
        io_threads_->join_finished();
        // The waiting work of this server has ended with its connections;
        // what is left there (an abandoned open) gets the rest of the time.
        const bool waited = waiting_pool().drain(until);
        return opening_pool().drain(until) && waited && done;
    }

    std::uint16_t port() const { return port_; }
    const std::string& token() const { return *shared_->token; }

private:
    // Closes the listener (the first shard) or lets a shard's thread leave
    // once its connections have ended (the others).
    static void release(const std::shared_ptr<Shard>& shard) {
        asio::post(shard->io, [shard] {
            std::error_code ec;
            shard->acceptor.close(ec);
            shard->keep.reset();
        });
    }

    // The shards after the first, made and started once the first has
    // answered. Only the first accepts, so no thread wakes for a connection
    // another one takes.
    struct Others {
        std::mutex mutex;
        unsigned wanted = 0;
        bool stopped = false;
        std::vector<std::shared_ptr<Shard>> shards;

        std::vector<std::shared_ptr<Shard>> start(IoThreads& threads) {
            std::lock_guard lock(mutex);
            for (unsigned i = 0; i < wanted && !stopped; ++i) {
                auto shard = std::make_shared<Shard>();
                shard->keep.emplace(shard->io.get_executor());
                try {
                    threads.start(shard);
                } catch (const std::system_error&) {
                    break;  // no thread to be had: the ones started so far carry on
                }
                shards.push_back(std::move(shard));
            }
            return shards;
        }
    };

    const bool caller_serves_first_;
    std::shared_ptr<LiveStreams> streams_ = std::make_shared<LiveStreams>();
    std::shared_ptr<const ServerShared> shared_;
    std::shared_ptr<Shard> first_ = std::make_shared<Shard>();
    std::shared_ptr<Others> others_ = std::make_shared<Others>();
    std::shared_ptr<IoThreads> io_threads_ = std::make_shared<IoThreads>();
    std::uint16_t port_ = 0;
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

bool ApiServerHandle::stop_and_wait(std::chrono::milliseconds limit) {
    if (!server_) return true;
    auto server = server_;
    stop();
    return server->wait_finished(Clock::now() + limit);
}

void ApiServerHandle::serve_for(std::chrono::milliseconds d) {
    if (server_) server_->serve_for(d);
    else std::this_thread::sleep_for(d);
}

std::uint16_t ApiServerHandle::port() const { return server_ ? server_->port() : 0; }

const std::string& ApiServerHandle::token() const {
    static const std::string empty;
    return server_ ? server_->token() : empty;
}

Result<ApiServerHandle> bind_local_api_listener(asio::any_io_executor, std::shared_ptr<ApiHandler> handler,
                                                std::string token, std::uint16_t port, ServerLimits limits) {
    auto server = std::make_shared<ApiServer>(std::move(handler), std::move(token), limits);
    if (auto ec = server->bind(port)) return make_error(ec.message());
    server->start();
    return ApiServerHandle(std::move(server));
}

asio::thread_pool& blocking_pool() {
    static asio::thread_pool pool(std::max(4u, std::thread::hardware_concurrency() * 2));
    return pool;
}

WorkerPool& waiting_pool() {
    static WorkerPool pool({"qv-api-wait", kWaitingThreads, kWaitingQueued, std::chrono::seconds(30)});
    return pool;
}

WorkerPool& opening_pool() {
    static WorkerPool pool({"qv-api-open", kOpeningThreads, 0, std::chrono::seconds(30)});
    return pool;
}

ApiBusy::ApiBusy()
    : std::runtime_error(fmt::format("Quivenly is already serving {} requests that wait; try again when one has "
                                     "finished.",
                                     kWaitingThreads + kWaitingQueued)) {}

void raise_open_file_limit() {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
}

}  // namespace qv::api
