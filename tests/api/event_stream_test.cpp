// The event stream and the session adapter on a real runtime, served on
// loopback, with sessions played by the test's session task.
#include "api/event_stream.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "api/api_client.hpp"
#include "api/runtime_api.hpp"
#include "runtime/fake_session_task.hpp"

using namespace qv;
using namespace qv::api;
using namespace std::chrono_literals;
using qv::test::Client;
using qv::test::Event;

namespace {

std::string events_request(std::string_view token) {
    return "GET /v1/events HTTP/1.1\r\nAuthorization: Bearer " + std::string(token) + "\r\n\r\n";
}

bool is_session_event(const Event& e, const std::string& id, std::string_view state) {
    return e.name == "session" && e.data.value("id", "") == id && e.data.value("state", "") == state;
}

// A runtime over temporary folders, a server on a free port, and sessions
// played by FakeSessionTasks that the open route starts.
class EventStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("qv-events-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        runtime::RuntimeOptions o;
        o.config_dir = dir_;
        o.log_dir = dir_ / "logs";
        o.events = make_event_channel().first;
        rt_ = runtime::SessionRuntime::runtime_new(std::move(o));
        api_ = std::make_shared<RuntimeSessionApi>(rt_, [this](ConnectRequest r, const std::atomic<bool>&) {
            return open_fake(std::move(r));
        });
        start_server();
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    void TearDown() override {
        server_.stop();
        for (auto& t : tasks_) t->end("Disconnected.");
        tasks_.clear();
        work_.reset();
        io_.stop();
        for (auto& t : threads_) t.join();
        std::filesystem::remove_all(dir_);
    }
    void start_server() {
        auto h = bind_local_api_listener(io_.get_executor(), std::make_shared<LocalApiHandler>(api_), "tok", 0);
        ASSERT_TRUE(h.ok()) << h.error().message;
        server_ = std::move(h).value();
    }

    Result<SessionInfo> open_fake(ConnectRequest r) {
        auto task = std::make_unique<runtime::testing::FakeSessionTask>();
        SessionInfo info;
        info.host = r.host;
        info.id = runtime::start_live_session(rt_, std::move(r), *task);
        std::lock_guard lock(tasks_mutex_);
        tasks_.push_back(std::move(task));
        return info;
    }
    std::size_t task_count() {
        std::lock_guard lock(tasks_mutex_);
        return tasks_.size();
    }
    runtime::testing::FakeSessionTask& task(std::size_t i) {
        std::lock_guard lock(tasks_mutex_);
        return *tasks_.at(i);
    }

    std::unique_ptr<Client> follow() {
        auto c = std::make_unique<Client>(server_.port());
        c->send(events_request("tok"));
        EXPECT_TRUE(c->read_until([](const std::string& b) { return b.find("event: sessions") != std::string::npos &&
                                                                    b.find("\n\n", b.find("event: sessions")) != std::string::npos; }));
        return c;
    }

    std::filesystem::path dir_;
    std::shared_ptr<runtime::SessionRuntime> rt_;
    std::shared_ptr<RuntimeSessionApi> api_;
    std::mutex tasks_mutex_;
    std::deque<std::unique_ptr<runtime::testing::FakeSessionTask>> tasks_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    std::vector<std::thread> threads_;
    ApiServerHandle server_;
};

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace

TEST_F(EventStreamTest, OpeningBytesAndTheFirstSnapshot) {
    auto early = api_->open_session(ConnectRequest{}, 5s);
    ASSERT_TRUE(early.ok());
    task(0).feed(bytes("before the client"));
    task(0).drain();

    auto c = follow();
    const std::string expected = std::string(kEventStreamHead) + "event: hello\ndata: {\"ok\":true}\n\n" +
                                 "event: sessions\ndata: {\"ids\":[\"" + early->id + "\"]}\n\n";
    EXPECT_EQ(c->buffer(), expected);

    // A session live at connect time gets no "open" event, and its earlier
    // output is never replayed; its later output is.
    task(0).feed(bytes("after"));
    ASSERT_TRUE(c->wait_event([](const Event& e) { return e.name == "output"; }));
    for (const auto& e : c->events()) {
        EXPECT_FALSE(is_session_event(e, early->id, "open"));
        if (e.name == "output") {
            EXPECT_EQ(e.data.dump(), "{\"id\":\"" + early->id + "\",\"output\":\"after\"}");
        }
    }
}

TEST_F(EventStreamTest, OpenOutputAndOneClosedPerSession) {
    auto c = follow();
    // Opened through the API while the client follows.
    Client opener(server_.port());
    const std::string body = R"({"protocol":"telnet","host":"r1","port":"23"})";
    opener.send("POST /v1/sessions HTTP/1.1\r\nAuthorization: Bearer tok\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_TRUE(opener.wait_closed());
    ASSERT_EQ(opener.buffer().rfind("HTTP/1.1 200 OK", 0), 0u) << opener.buffer();
    const std::string id = rt_->list_live_sessions().at(0).id;
    ASSERT_TRUE(c->wait_event([&](const Event& e) { return is_session_event(e, id, "open"); }));

    // Device bytes arrive decoded, split however the ticks fall; invalid
    // UTF-8 shows as U+FFFD.
    const std::string sent = "R1>show clock\r\n*12:00:01.123 UTC\r\n";
    task(0).feed(bytes(sent.substr(0, 10)));
    task(0).feed(bytes(sent.substr(10)));
    task(0).feed(bytes("\xFF!"));
    const std::string want = sent + "\xEF\xBF\xBD!";
    auto collected = [&] {
        std::string got;
        for (const auto& e : c->events())
            if (e.name == "output" && e.data.value("id", "") == id) got += e.data.value("output", "");
        return got;
    };
    ASSERT_TRUE(c->read_until([&](const std::string&) { return collected() == want; })) << collected();

    Client closer(server_.port());
    closer.send("DELETE /v1/sessions/" + id + " HTTP/1.1\r\nAuthorization: Bearer tok\r\n\r\n");
    ASSERT_TRUE(closer.wait_closed());
    EXPECT_NE(closer.buffer().find("{\"ok\":true}"), std::string::npos);
    ASSERT_TRUE(c->wait_event([&](const Event& e) { return is_session_event(e, id, "closed"); }));
    std::this_thread::sleep_for(300ms);  // several more ticks
    c->read_until([](const std::string&) { return false; }, 50ms);
    int closed = 0;
    for (const auto& e : c->events()) closed += is_session_event(e, id, "closed") ? 1 : 0;
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(c->events().back().name, "session");
}

TEST_F(EventStreamTest, ReconnectStateChanges) {
    auto c = follow();
    auto s = api_->open_session(ConnectRequest{}, 5s);
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(c->wait_event([&](const Event& e) { return is_session_event(e, s->id, "open"); }));
    rt_->set_reconnect_state(s->id, 1, 8, "reconnecting");
    ASSERT_TRUE(c->wait_event([&](const Event& e) { return is_session_event(e, s->id, "reconnecting"); }));
    rt_->set_reconnect_state(s->id, 1, 8, "restored");
    ASSERT_TRUE(c->wait_event([&](const Event& e) {
        return is_session_event(e, s->id, "open") && e.data.contains("reconnecting");
    }));
    std::this_thread::sleep_for(250ms);
    c->read_until([](const std::string&) { return false; }, 50ms);
    std::vector<std::string> frames;
    for (const auto& e : c->events())
        if (e.data.contains("reconnecting")) frames.push_back(e.data.dump());
    const std::string p = "{\"id\":\"" + s->id + "\",";
    EXPECT_EQ(frames, (std::vector<std::string>{
                          p + R"("reconnectAttempt":1,"reconnectGaveUp":false,"reconnectMax":8,"reconnecting":true,"state":"reconnecting"})",
                          p + R"("reconnectAttempt":1,"reconnectGaveUp":false,"reconnectMax":8,"reconnecting":false,"state":"open"})",
                      }));
}

TEST_F(EventStreamTest, RefusalsSendNoEvents) {
    struct Case { std::string request; std::string status_line; std::string body; };
    const Case cases[] = {
        {events_request("wrong"), "HTTP/1.1 401 Unauthorized\r\n",
         R"({"error":"Missing or wrong token. Copy the token from Quivenly settings."})"},
        {"GET /v1/events HTTP/1.1\r\n\r\n", "HTTP/1.1 401 Unauthorized\r\n",
         R"({"error":"Missing or wrong token. Copy the token from Quivenly settings."})"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.request);
        Client c(server_.port());
        c.send(k.request);
        ASSERT_TRUE(c.wait_closed());
        EXPECT_EQ(c.buffer().rfind(k.status_line, 0), 0u) << c.buffer();
        EXPECT_NE(c.buffer().find("Connection: close\r\n"), std::string::npos);
        EXPECT_EQ(c.buffer().substr(c.buffer().find("\r\n\r\n") + 4), k.body);
        EXPECT_EQ(c.buffer().find("event:"), std::string::npos);
    }
}

TEST_F(EventStreamTest, StreamEndsOnClientActivityAndOnServerStop) {
    auto a = follow();
    a->send("x");
    EXPECT_TRUE(a->wait_closed(1s));

    auto b = follow();
    auto c = follow();
    server_.stop();
    EXPECT_TRUE(b->wait_closed(1s));
    EXPECT_TRUE(c->wait_closed(1s));
}

TEST_F(EventStreamTest, LateOpenIsClosed) {
    // An opener slower than the deadline: the caller hears connect_timeout,
    // and the session the opener still makes does not stay open.
    std::atomic<bool> saw_cancel{false};
    RuntimeSessionApi slow(rt_, [&](ConnectRequest r, const std::atomic<bool>& cancel) {
        std::this_thread::sleep_for(300ms);
        saw_cancel = cancel.load();
        return open_fake(std::move(r));
    });
    auto r = slow.open_session_within(ConnectRequest{}, 50ms);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "connect_timeout");
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < deadline && (task_count() == 0 || !rt_->list_live_sessions().empty()))
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(saw_cancel);
    EXPECT_EQ(task_count(), 1u);
    EXPECT_TRUE(rt_->list_live_sessions().empty());
}

TEST_F(EventStreamTest, OpenerThatThrowsIsAFailedOpen) {
    RuntimeSessionApi broken(rt_, [](ConnectRequest, const std::atomic<bool>&) -> Result<SessionInfo> {
        throw std::runtime_error("boom");
    });
    auto r = broken.open_session(ConnectRequest{}, 5s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "The connection task stopped before it finished.");
    EXPECT_EQ(r.error().detail, "boom");
}
