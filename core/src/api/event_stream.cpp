// The event stream: admission, the first snapshot and the ticks, run when
// output arrives and at least every 80 ms.
#include "api/event_stream.hpp"

#include <map>
#include <set>

#include <fmt/format.h>

namespace qv::api {

using asio::ip::tcp;
using json::Value;

namespace {

// Everything one stream touches lives here and is used only on the
// connection's strand; the end hook and the client watch hold it too, so it
// outlives whichever of them runs last.
struct StreamState {
    explicit StreamState(tcp::socket s) : socket(std::move(s)), timer(socket.get_executor()) {}

    // Ends the stream: the tick's sleep and any write under way stop at once.
    void end() {
        over = true;
        std::error_code ec;
        timer.cancel();
        socket.cancel(ec);
    }

    tcp::socket socket;
    asio::steady_timer timer;
    bool over = false;
    bool woken = false;  // output arrived since the last tick began
    char scratch[256] = {};
};

asio::awaitable<bool> write_all(StreamState& st, const std::string& text) {
    if (st.over) co_return false;
    std::error_code ec;
    co_await asio::async_write(st.socket, asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec && !st.over;
}

void close_connection(StreamState& st) {
    std::error_code ec;
    st.socket.shutdown(tcp::socket::shutdown_both, ec);
    st.socket.close(ec);
}

Value session_event(const std::string& id, std::string_view state) {
    Value v = Value::object();
    json::members(v).emplace_back("id", id);
    json::members(v).emplace_back("state", state);
    return v;
}

Value reconnect_event(const ApiSessionSummary& s) {
    Value v = Value::object();
    auto& m = json::members(v);
    m.emplace_back("id", s.id);
    m.emplace_back("reconnectAttempt", s.reconnectAttempt);
    m.emplace_back("reconnectGaveUp", s.reconnectGaveUp);
    m.emplace_back("reconnectMax", s.reconnectMax);
    m.emplace_back("reconnecting", s.reconnecting);
    m.emplace_back("state", s.reconnecting ? "reconnecting" : "open");
    return v;
}

// What a stream keeps between ticks.
struct Cursors {
    std::map<std::string, std::uint64_t> cursors;  // sessions the client has been told of
    std::map<std::string, std::string> signatures;
};

// The output event for what `read` brought after `cursor`. Bytes the ring
// dropped before this client read them are counted in "skipped", so a
// consumer knows it lost output; the key is absent when nothing was lost.
std::string output_event(const std::string& id, std::uint64_t cursor, const std::pair<std::uint64_t, std::string>& read) {
    const std::uint64_t span = read.first > cursor ? read.first - cursor : 0;
    const std::uint64_t skipped = span > read.second.size() ? span - read.second.size() : 0;
    Value v = Value::object();
    json::members(v).emplace_back("id", id);
    json::members(v).emplace_back("output", json::to_valid_utf8(read.second));
    if (skipped > 0) json::members(v).emplace_back("skipped", skipped);
    return sse_event("output", v);
}

// One tick: the frames to send, in order.
std::string tick(SessionApi& api, Cursors& c) {
    std::string out;
    std::set<std::string> current;
    for (auto& [id, total] : api.session_output_ends()) {
        current.insert(id);
        auto it = c.cursors.find(id);
        if (it == c.cursors.end()) {
            // Opened after the client connected: announced, then streamed
            // from its first byte, so its banner and first prompt are seen.
            out += sse_event("session", session_event(id, "open"));
            it = c.cursors.emplace(id, 0).first;
        }
        if (total == it->second) continue;
        auto read = api.read_session_output(id, it->second);
        if (!read.ok()) continue;  // ended since the poll; the next tick reports it closed
        if (!read->second.empty()) out += output_event(id, it->second, *read);
        it->second = read->first;
    }
    for (const auto& s : api.list_live_sessions()) {
        const std::string sig = reconnect_signature(s);
        auto prev = c.signatures.find(s.id);
        const bool was_reconnecting = prev != c.signatures.end() && prev->second.rfind("true", 0) == 0;
        if (!s.reconnecting && !was_reconnecting) continue;
        if (prev != c.signatures.end() && prev->second == sig) continue;
        out += sse_event("session", reconnect_event(s));
        c.signatures.insert_or_assign(s.id, sig);
    }
    for (auto it = c.cursors.begin(); it != c.cursors.end();) {
        if (current.count(it->first) != 0) {
            ++it;
            continue;
        }
        out += sse_event("session", session_event(it->first, "closed"));
        c.signatures.erase(it->first);
        it = c.cursors.erase(it);
    }
    return out;
}

}  // namespace

std::string sse_event(std::string_view name, const json::Value& data) {
    return fmt::format("event: {}\ndata: {}\n\n", name, json::dump(data));
}

std::string reconnect_signature(const ApiSessionSummary& s) {
    return fmt::format("{}:{}:{}:{}", s.reconnecting, s.reconnectAttempt, s.reconnectGaveUp, s.reconnectMax);
}

asio::awaitable<void> serve_event_stream(tcp::socket socket, std::shared_ptr<SessionApi> api, std::string request_text,
                                         std::shared_ptr<const std::string> token,
                                         std::shared_ptr<LiveStreams> streams) {
    auto st = std::make_shared<StreamState>(std::move(socket));
    auto request = parse_api_request(request_text);
    if (!request || !token_matches(*token, request->token)) {
        const std::string refusal = request ? json_error_response(401, text::kWrongToken)
                                            : json_error_response(400, text::kNotHttp);
        co_await write_all(*st, refusal);
        close_connection(*st);
        co_return;
    }
    // The server's stop reaches the stream from another thread: hop onto
    // the connection's strand before touching anything.
    std::function<void()> end_hook = [st] { asio::post(st->socket.get_executor(), [st] { st->end(); }); };
    const auto ticket = streams->enter(std::move(end_hook));
    if (!ticket) {
        close_connection(*st);
        co_return;
    }

    Cursors c;
    for (auto& [id, total] : api->session_output_ends()) c.cursors.emplace(id, total);
    Value ids = Value::array();
    for (const auto& [id, total] : c.cursors) ids.push_back(id);
    Value sessions = Value::object();
    json::members(sessions).emplace_back("ids", std::move(ids));
    const std::string opening = std::string(kEventStreamHead) + std::string(kHelloEvent) + sse_event("sessions", sessions);

    // New output wakes the stream at once; the timer still runs a tick at
    // least every 80 ms for the sessions' state. A wake that comes during
    // a tick or a write is kept in `woken`, so none is lost.
    auto waker = api->watch_output([st] {
        asio::post(st->socket.get_executor(), [st] {
            st->woken = true;
            st->timer.cancel();
        });
    });
    if (co_await write_all(*st, opening)) {
        // Anything from the client (bytes, its end, an error) ends the stream.
        st->socket.async_read_some(asio::buffer(st->scratch), [st](std::error_code, std::size_t) { st->end(); });
        if (waker) waker->arm();
        while (!st->over) {
            if (!st->woken) {
                st->timer.expires_after(kEventTick);
                std::error_code ec;
                co_await st->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            }
            if (st->over) break;
            st->woken = false;
            if (waker) waker->arm();
            const std::string frames = tick(*api, c);
            if (!frames.empty() && !co_await write_all(*st, frames)) break;
        }
    }
    waker.reset();
    streams->leave(*ticket);
    close_connection(*st);
}

}  // namespace qv::api
