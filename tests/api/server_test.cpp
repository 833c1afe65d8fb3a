// The API listener against raw sockets on loopback: exact bytes in, exact
// answers out.
#include "api/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

using namespace qv::api;
using namespace std::chrono_literals;

namespace {

class EchoHandler : public ApiHandler {
public:
    asio::awaitable<std::string> route(ApiRequest r) override {
        if (r.path == "/slow") {
            // A route that blocks must not stall other connections.
            co_return co_await run_blocking([] {
                std::this_thread::sleep_for(300ms);
                return http_response(200, "text/plain", "slow");
            });
        }
        if (r.path == "/unknown") co_return json_error_response(404, text::kUnknownEndpoint);
        qv::json::Value v = {{"method", r.method}, {"path", r.path}, {"body", r.body}};
        co_return http_response(200, "application/json", qv::json::dump(v));
    }
};

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto h = bind_local_api_listener(io_.get_executor(), std::make_shared<EchoHandler>(), "tok", 0);
        ASSERT_TRUE(h.ok()) << h.error().message;
        handle_ = std::move(h).value();
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    void TearDown() override {
        handle_.stop();
        work_.reset();
        io_.stop();
        for (auto& t : threads_) t.join();
    }

    int connect_client() {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(handle_.port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return fd;
    }
    static void send_all(int fd, std::string_view s) {
        while (!s.empty()) {
            ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            s.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    static std::string read_all(int fd) {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
        return out;
    }
    std::string exchange(std::string_view request) {
        int fd = connect_client();
        send_all(fd, request);
        return read_all(fd);
    }
    static std::string auth(std::string_view method_path, std::string_view extra = "", std::string_view body = "") {
        return std::string(method_path) + " HTTP/1.1\r\nAuthorization: Bearer tok\r\n" + std::string(extra) + "\r\n" +
               std::string(body);
    }

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    std::vector<std::thread> threads_;
    ApiServerHandle handle_;
};

bool has_error(const std::string& resp, int status, std::string_view message) {
    return resp.rfind("HTTP/1.1 " + std::to_string(status) + " ", 0) == 0 &&
           resp.find("{\"error\":\"" + std::string(message) + "\"}") != std::string::npos;
}

}  // namespace

TEST_F(ServerTest, RefusalsOfTheTransportLayer) {
    struct Case { std::string request; int status; const char* message; };
    const Case cases[] = {
        {"GET\r\n\r\n", 400, "That request was not valid HTTP."},
        {"GET /v1/sessions HTTP/1.1\r\n\r\n", 401, "Missing or wrong token. Copy the token from Quivenly settings."},
        {"GET /x HTTP/1.1\r\nAuthorization: Bearer TOK\r\n\r\n", 401,
         "Missing or wrong token. Copy the token from Quivenly settings."},
        {"GET /x HTTP/1.1\r\nAuthorization: Bearer \r\n\r\n", 401,
         "Missing or wrong token. Copy the token from Quivenly settings."},
        {auth("POST /x", "Content-Length: 5\r\nContent-Length: 6\r\n", "hello!"), 400,
         "Content-Length was given more than once with different sizes."},
        {auth("POST /x", "Content-Length: 10\r\n", "short"), 400, "The request ended before Content-Length bytes arrived."},
        {auth("POST /x", "Transfer-Encoding: chunked\r\n", "4\r\nWi"), 400, "Chunked request body is incomplete."},
        {auth("POST /x", "Content-Length: 2\r\n", "\xFF\xFE"), 400, "The request body is not UTF-8."},
        {"GET /\xFF HTTP/1.1\r\n\r\n", 400, "The request headers are not UTF-8."},
        {"GET / HTTP/1.1\r\nHost: x", 400, "The request ended before the headers finished."},
        {"", 400, "The connection closed before a request arrived."},
        {auth("GET /unknown"), 404, "Unknown endpoint."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 60));
        int fd = connect_client();
        send_all(fd, c.request);
        ::shutdown(fd, SHUT_WR);
        std::string resp = read_all(fd);
        EXPECT_TRUE(has_error(resp, c.status, c.message)) << resp;
    }
}

TEST_F(ServerTest, BodiesAreFramedAsSent) {
    auto chunked = exchange(auth("POST /x", "Transfer-Encoding: gzip, Chunked\r\nContent-Length: 99\r\n",
                                 "4;x=1\r\nWiki\r\n0\r\nT: 1\r\n\r\n"));
    EXPECT_NE(chunked.find("\"body\":\"Wiki\""), std::string::npos) << chunked;

    auto cut = exchange(auth("POST /x", "Content-Length: +5\r\n", "helloEXTRA"));
    EXPECT_NE(cut.find("\"body\":\"hello\""), std::string::npos) << cut;

    // Without a length only what came with the head is the body.
    int fd = connect_client();
    send_all(fd, auth("POST /x", "", "abc"));
    std::string resp = read_all(fd);
    EXPECT_NE(resp.find("\"body\":\"abc\""), std::string::npos) << resp;
}

TEST_F(ServerTest, ContinueIsSentBeforeTheAnswer) {
    auto resp = exchange(auth("POST /x", "Expect: 100-Continue\r\nContent-Length: 2\r\n", "{}"));
    EXPECT_EQ(resp.rfind("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n", 0), 0u) << resp;
}

TEST_F(ServerTest, OneRequestPerConnection) {
    auto resp = exchange(auth("GET /first", "Content-Length: 0\r\n") + auth("GET /second"));
    EXPECT_NE(resp.find("/first"), std::string::npos);
    EXPECT_EQ(resp.find("/second"), std::string::npos);
    EXPECT_EQ(resp.find("HTTP/1.1", 1), std::string::npos);
}

TEST_F(ServerTest, HeadOneByteAtATime) {
    int fd = connect_client();
    for (char c : auth("GET /bytewise")) {
        send_all(fd, std::string_view(&c, 1));
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_NE(read_all(fd).find("/bytewise"), std::string::npos);
}

TEST_F(ServerTest, HeadSizeLimitDoesNotDependOnHowTheBytesArrive) {
    // A head of up to 65,536 bytes is served however it is cut; a buffer of
    // 65,536 bytes without the blank line is still read further, 65,537 plain
    // bytes are refused, and so is a longer head.
    const std::string fits = std::string(65536, 'a') + "\r\n\r\n";
    const std::string short3 = std::string(65534, 'a') + "\r\n\r\n";
    const std::string over = std::string(65537, 'a') + "\r\n\r\n";
    const std::string large = "GET /x HTTP/1.1\r\nAuthorization: Bearer tok\r\nX: " + std::string(73728 - 52, 'b') + "\r\n\r\n";
    struct Case { const std::string* head; const char* message; };
    const Case cases[] = {{&fits, "That request was not valid HTTP."},
                          {&short3, "That request was not valid HTTP."},
                          {&over, "The request headers are too large."},
                          {&large, "The request headers are too large."}};
    for (const auto& c : cases) {
        // Whole, in pieces of 997, and cut one byte past 65,536 (inside the blank line).
        for (std::size_t piece : {c.head->size(), std::size_t{997}, std::size_t{65537}}) {
            SCOPED_TRACE(std::to_string(c.head->size()) + " bytes in pieces of " + std::to_string(piece));
            int fd = connect_client();
            for (std::size_t at = 0; at < c.head->size(); at += piece) {
                send_all(fd, std::string_view(*c.head).substr(at, piece));
                if (piece < c.head->size()) std::this_thread::sleep_for(piece > 997 ? 50ms : 200us);
            }
            EXPECT_TRUE(has_error(read_all(fd), 400, c.message));
        }
    }
    for (std::size_t plain : {std::size_t{65537}, std::size_t{70000}}) {
        SCOPED_TRACE(std::to_string(plain) + " bytes without the end of the head, connection left open");
        int fd = connect_client();
        send_all(fd, std::string(plain, 'a'));
        EXPECT_TRUE(has_error(read_all(fd), 400, "The request headers are too large."));
    }
}

TEST_F(ServerTest, SlowRouteDoesNotBlockOthers) {
    int slow = connect_client();
    send_all(slow, auth("GET /slow"));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_NE(exchange(auth("GET /quick")).find("/quick"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 250ms);
    EXPECT_NE(read_all(slow).find("slow"), std::string::npos);
}

TEST_F(ServerTest, StoppedServerAcceptsNothing) {
    std::uint16_t port = handle_.port();
    handle_.stop();
    std::this_thread::sleep_for(50ms);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
}

TEST_F(ServerTest, SecondBindOnATakenPortFails) {
    auto again = bind_local_api_listener(io_.get_executor(), std::make_shared<EchoHandler>(), "tok", handle_.port());
    ASSERT_FALSE(again.ok());
    EXPECT_NE(again.error().message.find("in use"), std::string::npos) << again.error().message;
}

// Each read waits at most 8 seconds.
TEST_F(ServerTest, PauseLongerThanTheReadTimeoutGives408) {
    int fd = connect_client();
    send_all(fd, "GET /x HTTP/1.1\r\n");
    auto t0 = std::chrono::steady_clock::now();
    std::string resp = read_all(fd);
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(has_error(resp, 408, "The request did not finish before the timeout.")) << resp;
    EXPECT_GE(waited, 7900ms);
}
