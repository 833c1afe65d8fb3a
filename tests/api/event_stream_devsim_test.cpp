// The event stream on a real runtime, with Telnet sessions to the device
// simulator on loopback: what a following client sees of a new session's
// first bytes and of output it was too slow to read.
#include <sys/socket.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "api/api_client.hpp"
#include "api/runtime_api.hpp"
#include "peers/peer_process.hpp"

using namespace qv;
using namespace qv::api;
using namespace std::chrono_literals;
using qv::test::Answer;
using qv::test::Client;
using qv::test::Event;

namespace {

// A runtime with the real opener behind a local API server on a free port.
class EventStreamDevsim : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("qv-events-devsim-" + std::to_string(::getpid()) + "-" +
                                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        runtime::RuntimeOptions o;
        o.config_dir = dir_;
        o.log_dir = dir_ / "logs";
        o.events = make_event_channel().first;
        rt_ = runtime::SessionRuntime::runtime_new(std::move(o));
        auto api = std::make_shared<RuntimeSessionApi>(rt_, runtime_session_opener(rt_));
        auto h = bind_local_api_listener(io_.get_executor(), std::make_shared<LocalApiHandler>(api), "tok", 0);
        ASSERT_TRUE(h.ok());
        server_ = std::move(h).value();
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    void TearDown() override {
        for (const auto& s : rt_ ? rt_->list_live_sessions() : std::vector<ApiSessionSummary>{})
            (void)rt_->close_session(s.id);
        server_.stop();
        work_.reset();
        io_.stop();
        for (auto& t : threads_) t.join();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    std::string open_telnet(std::uint16_t port) {
        const std::string body = R"({"host":"127.0.0.1","protocol":"telnet","logEnabled":false,"port":)" +
                                 std::to_string(port) + "}";
        Answer opened = qv::test::request(server_.port(), "POST", "/v1/sessions", "tok", body);
        EXPECT_EQ(opened.status, 200) << opened.body;
        return opened.json().value("id", "");
    }
    const char* events_request() const { return "GET /v1/events HTTP/1.1\r\nAuthorization: Bearer tok\r\n\r\n"; }

    std::filesystem::path dir_;
    std::shared_ptr<runtime::SessionRuntime> rt_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    std::vector<std::thread> threads_;
    ApiServerHandle server_;
};

std::string streamed_output(Client& c, const std::string& id) {
    std::string got;
    for (const auto& e : c.events())
        if (e.name == "output" && e.data.value("id", "") == id) got += e.data.value("output", "");
    return got;
}

}  // namespace

TEST_F(EventStreamDevsim, NewSessionIsStreamedFromItsFirstByte) {
    auto dev = qv::test::PeerProcess::start({"devsim", "--mode", "ios", "--login", "admin:pw", "--banner",
                                             "Authorised access only"});
    QV_REQUIRE_PEER(dev);
    Client events(server_.port());
    events.send(events_request());
    ASSERT_TRUE(events.wait_event([](const Event& e) { return e.name == "sessions"; }));

    const std::string id = open_telnet(dev.port());
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(events.read_until(
        [&](const std::string&) { return streamed_output(events, id).find("Username: ") != std::string::npos; }))
        << streamed_output(events, id);
    // Everything the session received, from the banner on, in one piece:
    // exactly what its buffer holds.
    const std::string held = qv::test::request(server_.port(), "GET", "/v1/sessions/" + id, "tok").json().value("output", "");
    EXPECT_EQ(streamed_output(events, id), held);
    EXPECT_NE(held.find("Authorised access only"), std::string::npos) << held;
    EXPECT_NE(held.find("User Access Verification"), std::string::npos) << held;

    // The "open" event comes before the session's first output.
    const auto all = events.events();
    std::size_t open_at = all.size(), output_at = all.size();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].data.value("id", "") != id) continue;
        if (all[i].name == "session" && open_at == all.size()) open_at = i;
        if (all[i].name == "output" && output_at == all.size()) output_at = i;
    }
    EXPECT_LT(open_at, output_at);
    EXPECT_EQ(all[open_at].data.dump(), "{\"id\":\"" + id + "\",\"state\":\"open\"}");
}

TEST_F(EventStreamDevsim, AClientBehindTheRingIsToldHowManyBytesItMissed) {
    constexpr std::uint64_t kBurst = 4u << 20;
    auto dev = qv::test::PeerProcess::start({"devsim", "--mode", "ios", "--flood", std::to_string(kBurst)});
    QV_REQUIRE_PEER(dev);

    // A follower that reads nothing while the burst runs: a small receive
    // buffer so the stream's writes stall almost at once.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    int small = 4096;
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(server_.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string req = events_request();
    ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));

    const std::string id = open_telnet(dev.port());
    ASSERT_FALSE(id.empty());
    // The whole burst and the prompt after it are in the session.
    std::uint64_t total = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        auto held = rt_->session_output_text(id);
        ASSERT_TRUE(held.ok());
        total = rt_->session_output_end(id).value();
        if (total > kBurst && held->b64.size() > 8) {
            auto tail = rt_->read_session_output(id, total - 3);
            if (tail && std::string(tail->bytes.begin(), tail->bytes.end()) == "R1>") break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the burst did not arrive: " << total;
        std::this_thread::sleep_for(20ms);
    }

    // Now read: every byte the session received is either delivered or
    // counted as skipped, none twice.
    std::string buf;
    std::size_t scanned = 0;
    std::uint64_t delivered = 0, skipped = 0;
    std::string last;
    const auto read_deadline = std::chrono::steady_clock::now() + 30s;
    while (delivered + skipped < total && std::chrono::steady_clock::now() < read_deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char tmp[65536];
        const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        ASSERT_GT(n, 0);
        buf.append(tmp, static_cast<std::size_t>(n));
        for (std::size_t end; (end = buf.find("\n\n", scanned)) != std::string::npos; scanned = end + 2) {
            const std::string frame = buf.substr(scanned, end - scanned);
            if (frame.rfind("event: output\ndata: ", 0) != 0) continue;
            auto data = json::parse(frame.substr(frame.find('\n') + 7));
            ASSERT_TRUE(data.ok()) << frame.substr(0, 200);
            if (data->value("id", "") != id) continue;
            last = data->value("output", "");
            delivered += last.size();  // the flood is ASCII: one byte per character
            skipped += data->value("skipped", std::uint64_t{0});
        }
    }
    ::close(fd);
    EXPECT_EQ(delivered + skipped, total);
    EXPECT_GT(skipped, 0u) << "the follower never fell behind; the test shows nothing";
    EXPECT_TRUE(last.ends_with("R1>")) << last.substr(last.size() > 80 ? last.size() - 80 : 0);
}
