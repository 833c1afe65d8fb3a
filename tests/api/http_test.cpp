#include "api/http.hpp"

#include <gtest/gtest.h>

using namespace qv::api;

TEST(HttpResponse, FramingAndReasonPhrases) {
    EXPECT_EQ(http_response(200, "application/json", "{}"),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    // Content-Length counts bytes, not characters.
    EXPECT_NE(http_response(200, "text/plain", "\xC3\xA9").find("Content-Length: 2\r\n"), std::string::npos);
    EXPECT_EQ(http_response(418, "text/plain", "").substr(0, 18), "HTTP/1.1 418 Error");
    EXPECT_EQ(json_error_response(404, "Unknown endpoint."),
              "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 29\r\n"
              "Connection: close\r\n\r\n{\"error\":\"Unknown endpoint.\"}");
}

TEST(HttpHead, HeaderValuesChunkedAndExpect) {
    const std::string head = "POST /x HTTP/1.1\r\nX-A: 1\r\nx-a :  2 \r\nNoColon\r\nTransfer-Encoding: gzip, Chunked\r\n"
                             "Expect: 100-Continue";
    EXPECT_EQ(header_values(head, "X-A"), (std::vector<std::string>{"1", "2"}));
    EXPECT_TRUE(is_chunked(head));
    EXPECT_TRUE(expects_continue(head));
    EXPECT_FALSE(is_chunked("GET / HTTP/1.1\r\nTransfer-Encoding: chunkedx"));
    EXPECT_FALSE(expects_continue("GET / HTTP/1.1"));
}

TEST(HttpHead, ContentLengthRules) {
    struct Case { const char* head; std::optional<std::uint64_t> length; const char* error; };
    const Case cases[] = {
        {"POST / HTTP/1.1", std::nullopt, nullptr},
        {"POST / HTTP/1.1\r\nContent-Length: +5", 5, nullptr},
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5", 5, nullptr},
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6", std::nullopt,
         "Content-Length was given more than once with different sizes."},
        {"POST / HTTP/1.1\r\nContent-Length: abc\r\nContent-Length: 99999999", std::nullopt,
         "Content-Length must be a number of bytes."},
        {"POST / HTTP/1.1\r\nContent-Length: 99999999\r\nContent-Length: abc", std::nullopt,
         "The request body is too large."},
        {"POST / HTTP/1.1\r\nContent-Length: ", std::nullopt, "Content-Length must be a number of bytes."},
        {"POST / HTTP/1.1\r\nContent-Length: 18446744073709551616", std::nullopt,
         "Content-Length must be a number of bytes."},
        {"POST / HTTP/1.1\r\nContent-Length: -1", std::nullopt, "Content-Length must be a number of bytes."},
        {"POST / HTTP/1.1\r\nContent-Length: 1048576", 1048576, nullptr},
        {"POST / HTTP/1.1\r\nContent-Length: 1048577", std::nullopt, "The request body is too large."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        auto r = read_content_length(c.head);
        if (c.error) {
            ASSERT_TRUE(std::holds_alternative<ErrorResponse>(r));
            EXPECT_NE(std::get<ErrorResponse>(r).text.find(c.error), std::string::npos);
        } else if (c.length) {
            ASSERT_TRUE(std::holds_alternative<std::uint64_t>(r));
            EXPECT_EQ(std::get<std::uint64_t>(r), *c.length);
        } else {
            EXPECT_TRUE(std::holds_alternative<NoLength>(r));
        }
    }
}

TEST(HttpBody, ChunkedDecoding) {
    struct Case { std::string raw; const char* body; const char* error; };
    const Case cases[] = {
        {"4;x=1\r\nWiki\r\n0\r\n\r\n", "Wiki", nullptr},
        {"4\r\nWiki\r\n5\r\npedia\r\n0\r\nTrailer: x\r\n\r\nignored", "Wikipedia", nullptr},
        {"+3\r\nabc\r\n0\r\n\r\n", "abc", nullptr},
        {"4\r\nWiki\r\n0\r\n", nullptr, nullptr},  // incomplete
        {"4\r\nWi", nullptr, nullptr},
        {"", nullptr, nullptr},
        {"1g\r\nx\r\n0\r\n\r\n", nullptr, "Chunk size is not hexadecimal."},
        {"+\r\n", nullptr, "Chunk size is not hexadecimal."},
        {"-1\r\n", nullptr, "Chunk size is not hexadecimal."},
        {" ;ext\r\n", nullptr, "Chunk size is missing."},
        {"\xFF\r\n", nullptr, "Chunk size is not text."},
        {"4\r\nWikiXX", nullptr, "A chunk was not followed by CRLF."},
        {"100001\r\n", nullptr, "The request body is too large."},
        {"80000\r\n" + std::string(0x80000, 'a') + "\r\n80001\r\n", nullptr, "The request body is too large."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw.substr(0, 40));
        auto r = read_chunked_body(c.raw);
        if (c.error) {
            ASSERT_TRUE(std::holds_alternative<ChunkError>(r));
            EXPECT_EQ(std::get<ChunkError>(r).message, c.error);
        } else if (c.body) {
            ASSERT_TRUE(std::holds_alternative<std::string>(r));
            EXPECT_EQ(std::get<std::string>(r), c.body);
        } else {
            EXPECT_TRUE(std::holds_alternative<Incomplete>(r));
        }
    }
}

TEST(HttpRequest, ParseAndBearerToken) {
    auto r = parse_api_request("POST /v1/sessions?x=1 HTTP/1.1\r\nAuthorization: BEARER AbC\r\n\r\n{\"a\":1}");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->method, "POST");
    EXPECT_EQ(r->path, "/v1/sessions?x=1");
    EXPECT_EQ(r->body, "{\"a\":1}");
    EXPECT_EQ(r->token, "AbC");

    EXPECT_FALSE(parse_api_request("GET /x\r\nAuthorization: Basic abc\r\n\r\n")->token);
    EXPECT_EQ(parse_api_request("GET /x\r\nAuthorization: Bearer one\r\nauthorization: bearer two\r\n\r\n")->token, "two");
    EXPECT_FALSE(parse_api_request("GET /x\r\nAuthorization: Bearer one\r\nAuthorization: Basic z\r\n\r\n")->token);
    EXPECT_FALSE(parse_api_request("GET /x\r\nAuthorization : Bearer hidden\r\n\r\n")->token);
    EXPECT_FALSE(parse_api_request("GET\r\n\r\n"));
    EXPECT_FALSE(parse_api_request("\r\n\r\n"));
}

TEST(HttpRequest, EventStreamRecognition) {
    EXPECT_TRUE(is_event_stream_request("get /v1/events?x=1 HTTP/1.0\r\n\r\n"));
    EXPECT_TRUE(is_event_stream_request("GET /v1/events HTTP/1.1\r\n\r\n"));
    EXPECT_FALSE(is_event_stream_request("GET /v1/events/ HTTP/1.1\r\n\r\n"));
    EXPECT_FALSE(is_event_stream_request("POST /v1/events HTTP/1.1\r\n\r\n"));
}

TEST(HttpRequest, JsonBodyAndToken) {
    EXPECT_EQ(*parse_json_body(" \xEF\xBB\xBF\xEF\xBB\xBF{\"a\":1} \n"), qv::json::Value::object({{"a", 1}}));
    EXPECT_FALSE(parse_json_body(""));
    EXPECT_FALSE(parse_json_body("{} {}"));
    EXPECT_FALSE(parse_json_body("{"));
    EXPECT_EQ(json_body_or_empty_object(std::nullopt), "{}");
    EXPECT_EQ(json_body_or_empty_array(std::nullopt), "[]");

    EXPECT_TRUE(token_matches("s3cret", std::string("s3cret")));
    EXPECT_FALSE(token_matches("s3cret", std::string("s3cre")));
    EXPECT_FALSE(token_matches("s3cret", std::string("s3cretX")));
    EXPECT_FALSE(token_matches("s3cret", std::string("s3crets3cret")));
    EXPECT_FALSE(token_matches("s3cret", std::string("S3cret")));
    EXPECT_FALSE(token_matches("s3cret", std::string("")));
    EXPECT_FALSE(token_matches("s3cret", std::nullopt));
    EXPECT_FALSE(token_matches("", std::string("")));
}
