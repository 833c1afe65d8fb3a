// The session routes end to end: the local API on a real runtime opening
// Telnet sessions to the device simulator on loopback.
#include <filesystem>
#include <functional>
#include <span>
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

// Every member at any depth whose key names a secret.
void collect_secrets(const json::Value& v, std::vector<std::string>& out) {
    if (v.is_array()) {
        for (const auto& e : v) collect_secrets(e, out);
    } else if (v.is_object()) {
        for (const auto& [k, val] : json::members(v)) {
            if (k == "password" || k == "consolePassword" || k == "enablePassword" || k == "keyPassphrase") {
                out.push_back(val.is_string() ? val.get<std::string>() : val.dump());
            } else {
                collect_secrets(val, out);
            }
        }
    }
}

class SessionRoutesDevsim : public ::testing::Test {
protected:
    void SetUp() override {
        dev_ = qv::test::PeerProcess::start({"devsim", "--mode", "ios"});
        QV_REQUIRE_PEER(dev_);
        dir_ = std::filesystem::temp_directory_path() / ("qv-routes-devsim-" + std::to_string(::getpid()) + "-" +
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
    Answer call(std::string_view method, std::string_view path, std::string_view body = "") {
        Answer a = qv::test::request(server_.port(), method, path, "tok", body);
        replies_.push_back(a.body);
        return a;
    }

    qv::test::PeerProcess dev_;
    std::filesystem::path dir_;
    std::shared_ptr<runtime::SessionRuntime> rt_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    std::vector<std::thread> threads_;
    ApiServerHandle server_;
    std::vector<std::string> replies_;
};

}  // namespace

TEST_F(SessionRoutesDevsim, OpenListWaitReadCloseWithEvents) {
    Client events(server_.port());
    events.send("GET /v1/events HTTP/1.1\r\nAuthorization: Bearer tok\r\n\r\n");
    ASSERT_TRUE(events.wait_event([](const Event& e) { return e.name == "sessions"; }));

    // A padded target, the protocol in capitals, the port as text.
    const std::string body = R"({"target":"  127.0.0.1  ","protocol":" TELNET ","port":"+)" +
                             std::to_string(dev_.port()) +
                             R"(","password":"s3cret-P","consolePassword":"s3cret-C","enablePassword":"s3cret-E"})";
    Answer opened = call("POST", "/v1/sessions", body);
    ASSERT_EQ(opened.status, 200) << opened.body;
    const std::string id = opened.json().value("id", "");
    ASSERT_FALSE(id.empty());

    Answer list = call("GET", "/v1/sessions");
    ASSERT_EQ(list.status, 200);
    ASSERT_EQ(list.json().size(), 1u) << list.body;
    EXPECT_EQ(list.json()[0]["id"], id);
    EXPECT_EQ(list.json()[0]["host"], "127.0.0.1");
    EXPECT_EQ(list.json()[0]["port"], dev_.port());

    Answer prompt = call("POST", "/v1/sessions/wait", R"({"id":")" + id + R"(","pattern":"R1","timeoutMs":8000})");
    ASSERT_EQ(prompt.status, 200) << prompt.body;
    EXPECT_EQ(prompt.json()["matched"], true);
    EXPECT_EQ(prompt.json().value("output", "").rfind("R1", 0), 0u);

    Answer never = call("POST", "/v1/sessions/wait", R"({"id":")" + id + R"(","pattern":"NEVER","timeoutMs":300})");
    EXPECT_EQ(never.status, 408);
    EXPECT_EQ(never.body, "{\"error\":\"Timed out after 300 ms waiting for \xE2\x80\x9CNEVER\xE2\x80\x9D.\"}");

    // Output after the "open" tick is streamed, decoded, exactly as the
    // session's buffer holds it.
    ASSERT_TRUE(events.wait_event([&](const Event& e) { return e.name == "session" && e.data.value("id", "") == id; }));
    auto streamed = [&] {
        std::string got;
        for (const auto& e : events.events())
            if (e.name == "output" && e.data.value("id", "") == id) got += e.data.value("output", "");
        return got;
    };
    const std::string before = call("GET", "/v1/sessions/" + id).json().value("output", "");
    const std::string typed = "show clock\r\n";
    ASSERT_TRUE(rt_->send_session_input(id, std::span(reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size())).ok());
    ASSERT_TRUE(events.read_until([&](const std::string&) {
        const std::string s = streamed();
        return s.find("show clock") != std::string::npos && s.ends_with("R1>");
    })) << streamed();
    std::this_thread::sleep_for(200ms);  // nothing more is coming; let a late tick land
    events.read_until([](const std::string&) { return false; }, 50ms);
    Answer read = call("GET", "/v1/sessions/" + id);
    ASSERT_EQ(read.status, 200);
    const std::string held = read.json().value("output", "");
    ASSERT_EQ(held.substr(0, before.size()), before);
    // Everything since `before` was streamed (possibly a little more, when
    // the device was still talking at the "open" tick), byte for byte.
    const std::string s = streamed();
    EXPECT_TRUE(held.ends_with(s)) << s;
    EXPECT_GE(s.size(), held.size() - before.size());

    EXPECT_EQ(call("DELETE", "/v1/sessions/" + id).body, "{\"ok\":true}");
    // A close only queues the command; once the stream says the session is
    // gone, a second DELETE finds nothing.
    ASSERT_TRUE(events.wait_event([&](const Event& e) {
        return e.name == "session" && e.data.value("id", "") == id && e.data.value("state", "") == "closed";
    }));
    Answer again = call("DELETE", "/v1/sessions/" + id);
    EXPECT_EQ(again.status, 404);
    EXPECT_TRUE(again.json().contains("error"));

    for (const auto& r : replies_) {
        EXPECT_EQ(r.find("s3cret"), std::string::npos) << r;
        std::vector<std::string> secrets;
        if (auto parsed = json::parse(r); parsed.ok()) collect_secrets(*parsed, secrets);
        for (const auto& s : secrets) EXPECT_EQ(s, "");
    }
}

TEST_F(SessionRoutesDevsim, FailedOpensLeaveNoSession) {
    // A port nothing listens on: free one, then close it.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string dead = std::to_string(ntohs(a.sin_port));
    ::close(fd);

    struct Case { std::string body; int status; std::string error_start; };
    const Case cases[] = {
        {R"({"protocol":"telnet","host":"127.0.0.1","port":)" + dead + "}", 502, "Connection refused by 127.0.0.1:" + dead},
        {"[1,2]", 400, "Send a connection object with host, protocol, and credentials."},
        {R"({"protocol":"telnet","host":"127.0.0.1","port":"23x"})", 400,
         "Send a connection object with host, protocol, and credentials."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        Answer r = call("POST", "/v1/sessions", c.body);
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_EQ(r.json().value("error", "").rfind(c.error_start, 0), 0u) << r.body;
    }
    EXPECT_EQ(call("GET", "/v1/sessions").body, "[]");
}
