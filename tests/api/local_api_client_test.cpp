// The local-API client: address settling, the answer's status line, the
// path encoding, and one request against a loopback listener.
#include "api/local_api_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

using namespace qv;
using namespace qv::api;

namespace {

using Opt = std::optional<std::string>;

Settings settings_with(std::uint16_t port, std::string token, bool enabled = true) {
    Settings s;
    s.apiPort = port;
    s.apiToken = std::move(token);
    s.apiEnabled = enabled;
    return s;
}

}  // namespace

TEST(ApiClient, AddressChecks) {
    struct Case {
        const char* name;
        Opt token, port, host;
        std::string error;          // empty: success
        std::uint16_t want_port;
        std::string want_token;
    } cases[] = {
        {"settings alone", {}, {}, {}, "", 47321, "stoken"},
        {"accepted hosts", {}, {}, " localhost ", "", 47321, "stoken"},
        {"::1", {}, {}, "::1", "", 47321, "stoken"},
        {"upper-case localhost", {}, {}, "LOCALHOST", "Quivenly MCP only connects to 127.0.0.1, not LOCALHOST.", 0, {}},
        {"any address", {}, {}, " 0.0.0.0 ", "Quivenly MCP only connects to 127.0.0.1, not 0.0.0.0.", 0, {}},
        {"blank host", {}, {}, "  ", "", 47321, "stoken"},
        {"plus port", {}, "+8080", {}, "", 8080, "stoken"},
        {"port too big", {}, "65536", {}, "QUIVENLY_API_PORT \u201c65536\u201d is not a port.", 0, {}},
        {"negative port", {}, "-1", {}, "QUIVENLY_API_PORT \u201c-1\u201d is not a port.", 0, {}},
        {"letters", {}, " 80a ", {}, "QUIVENLY_API_PORT \u201c80a\u201d is not a port.", 0, {}},
        {"lone plus", {}, "+", {}, "QUIVENLY_API_PORT \u201c+\u201d is not a port.", 0, {}},
        {"port zero", {}, "0", {}, "The API port is 0. Set QUIVENLY_API_PORT or the port in Settings.", 0, {}},
        {"blank port falls back", {}, "  ", {}, "", 47321, "stoken"},
        {"token variable", " etoken ", {}, {}, "", 47321, "etoken"},
        {"blank token variable falls back", "   ", {}, {}, "", 47321, "stoken"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = check_mcp_api_address(settings_with(47321, " stoken "), c.token, c.port, c.host);
        if (!c.error.empty()) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().message, c.error);
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error().message;
        EXPECT_EQ(r->port, c.want_port);
        EXPECT_EQ(r->token, c.want_token);
        EXPECT_TRUE(r->api_enabled);
    }
    auto zero = check_mcp_api_address(settings_with(0, ""), {}, {}, {});
    ASSERT_FALSE(zero.ok());
    EXPECT_EQ(zero.error().message, "The API port is 0. Set QUIVENLY_API_PORT or the port in Settings.");
}

TEST(ApiClient, ResponseParsing) {
    struct Case {
        std::string bytes;
        int status;  // 0: not HTTP
        std::string body;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", 200, "{}"},
        {"HTTP/1.1 404 Not Found\r\n\r\n{\"error\":\"x\"}\r\n\r\nmore", 404, "{\"error\":\"x\"}\r\n\r\nmore"},
        {"HTTP/1.1 204 No Content\r\n\r\n", 204, ""},
        {"X +201\r\n\r\nb", 201, "b"},
        {"HTTP/1.1 200", 200, ""},
        {"HTTP/1.1 0 Zero\r\n\r\n", 0, ""},
        {"HTTP/1.1 65536 Big\r\n\r\n", 0, ""},
        {"HTTP/1.1 2OO OK\r\n\r\n", 0, ""},
        {"HTTP/1.1\r\n\r\n", 0, ""},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        auto r = parse_api_response(c.bytes);
        if (c.status == 0) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().message, kNotHttp);
            continue;
        }
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(r->body, c.body);
    }
}

TEST(ApiClient, PathSegmentEncoding) {
    EXPECT_EQ(percent_encode_segment("3f2b9c1e-0d4a-4e8b-9a63-1b2c3d4e5f60"), "3f2b9c1e-0d4a-4e8b-9a63-1b2c3d4e5f60");
    EXPECT_EQ(percent_encode_segment("a b\r\nX: y"), "a%20b%0D%0AX%3A%20y");
    EXPECT_EQ(percent_encode_segment("../x?y#z/%"), "..%2Fx%3Fy%23z%2F%25");
    EXPECT_EQ(percent_encode_segment("\xc3\xa9~_"), "%C3%A9~_");
}

TEST(ApiClient, OneRequestAndTransportErrors) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    const std::uint16_t port = ntohs(a.sin_port);

    std::string seen;
    std::thread server([&] {
        // The first client gets an answer; the second is closed unanswered.
        for (int i = 0; i < 2; ++i) {
            const int c = ::accept(listener, nullptr, nullptr);
            char buf[4096];
            std::string got;
            while (got.find("\r\n\r\n") == std::string::npos || got.substr(got.find("\r\n\r\n") + 4).size() < 4) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                got.append(buf, static_cast<std::size_t>(n));
            }
            if (i == 0) {
                seen = got;
                const std::string answer = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{\"ok\":true}";
                ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
            ::close(c);
        }
    });
    auto r = local_api_request(port, "tok", "POST", "/v1/sessions/s1/break", "body");
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "{\"ok\":true}");
    EXPECT_EQ(seen,
              "POST /v1/sessions/s1/break HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer tok\r\n"
              "Content-Length: 4\r\nConnection: close\r\n\r\nbody");
    auto closed = local_api_request(port, "tok", "GET", "/v1/health", "abcd");
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.error().message, kNotHttp);
    server.join();
    ::close(listener);

    auto refused = local_api_request(port, "tok", "GET", "/v1/health", "");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, kRefusedCode);
    EXPECT_EQ(refused.error().message, "Connection refused (os error 111)");
}
