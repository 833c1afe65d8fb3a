// The listener under hostile clients on loopback: bodies announced without
// the token, heads that never finish, crowds of idle connections, opens to
// a device whose TCP connect never completes.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/api_client.hpp"
#include "support/hanging_listener.hpp"
#include "support/proc_threads.hpp"
#include "api/runtime_api.hpp"
#include "api/server.hpp"

using namespace qv;
using namespace qv::api;
using namespace std::chrono_literals;
using qv::test::Client;

namespace {

class OkHandler : public ApiHandler {
public:
    asio::awaitable<std::string> route(ApiRequest r) override {
        co_return http_response(200, "text/plain", r.path + " " + std::to_string(r.body.size()));
    }
};

struct Server {
    explicit Server(ServerLimits limits, std::shared_ptr<ApiHandler> handler = std::make_shared<OkHandler>()) {
        auto h = bind_local_api_listener(io.get_executor(), std::move(handler), "tok", 0, limits);
        EXPECT_TRUE(h.ok());
        if (h.ok()) handle = std::move(h).value();
    }
    ~Server() { EXPECT_TRUE(handle.stop_and_wait(5s)); }
    std::uint16_t port() const { return handle.port(); }
    asio::io_context io;
    ApiServerHandle handle;
};

bool answered(Client& c, std::string_view status, std::chrono::milliseconds limit = 3s) {
    c.read_until([](const std::string& b) { return b.find("\r\n\r\n") != std::string::npos; }, limit);
    return c.buffer().rfind(std::string("HTTP/1.1 ") + std::string(status), 0) == 0;
}

std::string head(std::string_view token, std::string_view extra = "") {
    std::string h = "POST /upload HTTP/1.1\r\n";
    if (!token.empty()) h += "Authorization: Bearer " + std::string(token) + "\r\n";
    return h + std::string(extra) + "\r\n";
}

}  // namespace

TEST(ServerLimits, BodyIsNotReadBeforeTheToken) {
    Server server({});
    // Each announces a 1 MiB body and sends none of it: the answer must not
    // wait for the body.
    std::vector<std::unique_ptr<Client>> crowd;
    for (int i = 0; i < 200; ++i) {
        crowd.push_back(std::make_unique<Client>(server.port()));
        crowd.back()->send(head(i % 2 ? "wrong" : "", "Content-Length: 1048576\r\n"));
    }
    for (auto& c : crowd) EXPECT_TRUE(answered(*c, "401 ")) << c->buffer();
    for (auto& c : crowd) EXPECT_TRUE(c->wait_closed());

    // The token holder's body is read as before.
    Client ok(server.port());
    ok.send(head("tok", "Content-Length: 5\r\n"));
    EXPECT_FALSE(answered(ok, "200 ", 200ms));
    ok.send("hello");
    EXPECT_TRUE(answered(ok, "200 ")) << ok.buffer();
}

TEST(ServerLimits, HeadMustBeCompleteWithinItsDeadline) {
    ServerLimits limits;
    limits.head_deadline = 600ms;
    Server server(limits);
    Client slow(server.port());
    const std::string text = head("tok");
    const auto start = std::chrono::steady_clock::now();
    // One byte every 50 ms: every read is quick, the whole head is not.
    std::size_t sent = 0;
    while (slow.buffer().empty() && sent < text.size()) {
        slow.send(text.substr(sent++, 1));
        slow.read_until([](const std::string& b) { return !b.empty(); }, 50ms);
    }
    EXPECT_TRUE(answered(slow, "408 ")) << slow.buffer();
    EXPECT_NE(slow.buffer().find("The request did not finish before the timeout."), std::string::npos);
    EXPECT_LT(sent, text.size());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 550ms);
}

TEST(ServerLimits, QuietestUnauthorisedConnectionMakesRoom) {
    ServerLimits limits;
    limits.max_unauthorised = 8;
    limits.io_threads = 1;
    Server server(limits);
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 8; ++i) {
        idle.push_back(std::make_unique<Client>(server.port()));
        idle.back()->send("GET /");
        std::this_thread::sleep_for(5ms);
    }
    // The first one speaks again, so the second is now the quietest.
    idle[0]->send("x");
    std::this_thread::sleep_for(20ms);

    for (int round = 0; round < 3; ++round) {
        Client holder(server.port());
        holder.send(head("tok", "Content-Length: 0\r\n"));
        EXPECT_TRUE(answered(holder, "200 ")) << holder.buffer();
    }
    EXPECT_TRUE(idle[1]->wait_closed(1s));
    EXPECT_TRUE(idle[1]->buffer().empty()) << idle[1]->buffer();
    EXPECT_FALSE(idle[0]->wait_closed(100ms));
    // The room was made for the newcomers; the ones after them are untouched.
    EXPECT_FALSE(idle[7]->wait_closed(100ms));
}

TEST(ServerLimits, HangingOpensLeaveTheOtherRoutesAnswering) {
    const auto dir = std::filesystem::temp_directory_path() / ("qv-hanging-opens-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    runtime::RuntimeOptions o;
    o.config_dir = dir;
    o.log_dir = dir / "logs";
    o.events = make_event_channel().first;
    auto rt = runtime::SessionRuntime::runtime_new(std::move(o));
    auto api = std::make_shared<RuntimeSessionApi>(rt, runtime_session_opener(rt));
    {
        qv::test::HangingListener device;
        Server server({}, std::make_shared<LocalApiHandler>(api));
        const std::string body = R"({"host":"127.0.0.1","protocol":"telnet","connectTimeoutS":3,"port":)" +
                                 std::to_string(device.port()) + "}";
        std::vector<std::unique_ptr<Client>> opens;
        for (int i = 0; i < 100; ++i) {
            opens.push_back(std::make_unique<Client>(server.port()));
            opens.back()->send("POST /v1/sessions HTTP/1.1\r\nAuthorization: Bearer tok\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body);
        }
        std::this_thread::sleep_for(300ms);
        for (const char* path : {"/v1/health", "/v1/sessions", "/v1/sessions/nope", "/v1/health"}) {
            SCOPED_TRACE(path);
            const auto t0 = std::chrono::steady_clock::now();
            auto a = qv::test::request(server.port(), "GET", path, "tok");
            EXPECT_EQ(a.status, std::string_view(path) == "/v1/sessions/nope" ? 404 : 200) << a.body;
            // Before, these waited for the opens' deadlines (tens of seconds).
            EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
        }
        for (auto& c : opens) EXPECT_FALSE(c->wait_closed(0ms));
        // Every open still ends at its own connect timeout.
        for (auto& c : opens) {
            EXPECT_TRUE(c->wait_closed(15s));
            EXPECT_EQ(c->buffer().rfind("HTTP/1.1 502 ", 0), 0u) << c->buffer();
        }
        // A failed open's session leaves the live list a moment later.
        for (int i = 0; i < 100 && !rt->list_live_sessions().empty(); ++i) std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(rt->list_live_sessions().empty());
    }
    std::filesystem::remove_all(dir);
}

namespace {

// Every request waits off the I/O threads until the test opens the gate.
class WaitingHandler : public ApiHandler {
public:
    asio::awaitable<std::string> route(ApiRequest r) override {
        std::function<std::string()> job = [this, path = r.path] {
            std::unique_lock l(m);
            ++waiting;
            cv.notify_all();
            cv.wait(l, [&] { return open; });
            return http_response(200, "text/plain", path);
        };
        auto pending = run_on_own_thread(std::move(job));
        co_return co_await std::move(pending);
    }
    std::mutex m;
    std::condition_variable cv;
    int waiting = 0;
    bool open = false;
};

}  // namespace

// A stop while requests wait: each is still answered, and once the wait
// returns no I/O thread and no waiting thread of the API is left.
TEST(ServerLimits, StopWhileRequestsWaitAnswersThemAndLeavesNoThread) {
    auto handler = std::make_shared<WaitingHandler>();
    {
        Server server({}, handler);
        std::vector<std::unique_ptr<Client>> clients;
        constexpr int kWaiting = 48;
        for (int i = 0; i < kWaiting; ++i) {
            clients.push_back(std::make_unique<Client>(server.port()));
            clients.back()->send("GET /wait/" + std::to_string(i) + " HTTP/1.1\r\nAuthorization: Bearer tok\r\n\r\n");
        }
        {
            std::unique_lock l(handler->m);
            ASSERT_TRUE(handler->cv.wait_for(l, 10s, [&] { return handler->waiting == kWaiting; }));
        }
        EXPECT_GE(qv::test::threads_named("qv-api-wait"), kWaiting);
        EXPECT_GE(qv::test::threads_named("qv-api"), 1);
        // The waits end after the stop has begun.
        std::thread opener([&] {
            std::this_thread::sleep_for(200ms);
            std::lock_guard l(handler->m);
            handler->open = true;
            handler->cv.notify_all();
        });
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(server.handle.stop_and_wait(10s));
        EXPECT_GE(std::chrono::steady_clock::now() - t0, 150ms) << "it waited for the requests";
        opener.join();
        for (int i = 0; i < kWaiting; ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(answered(*clients[i], "200 "));
            EXPECT_NE(clients[i]->buffer().find("/wait/" + std::to_string(i)), std::string::npos);
        }
        EXPECT_EQ(qv::test::threads_named_settled("qv-api", 0), 0);
        EXPECT_EQ(qv::test::threads_named_settled("qv-api-wait", 0), 0);
    }
}
