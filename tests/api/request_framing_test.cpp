#include "api/request_framing.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace qv::api;

namespace {

struct Outcome {
    std::string error;  // the whole error response, or empty
    bool more = false;  // still waiting when the bytes ran out (not closed)
    RequestHead head;
    std::string body;
};

// Feeds `raw` in reads of `step` bytes the way the server reads (head
// first, then the body from the bytes after the blank line), closing after
// the last read when `close`.
Outcome drive(std::string_view raw, std::size_t step, bool close = true) {
    Outcome out;
    std::size_t fed = 0;
    auto feed = [&](std::string& into) {
        if (fed == raw.size()) return false;
        const std::size_t n = std::min(step, raw.size() - fed);
        into.append(raw.substr(fed, n));
        fed += n;
        return true;
    };
    std::string buf;
    std::size_t searched = 0;
    bool ended = false;
    for (;;) {
        auto r = frame_head(buf, ended, searched);
        if (auto* h = std::get_if<RequestHead>(&r)) {
            out.head = std::move(*h);
            break;
        }
        if (auto* e = std::get_if<ErrorResponse>(&r)) {
            out.error = e->text;
            return out;
        }
        EXPECT_FALSE(ended) << "asked for more after the close";
        if (!feed(buf)) {
            if (!close) {
                out.more = true;
                return out;
            }
            ended = true;
        }
    }
    std::string body = buf.substr(out.head.size + 4);
    ended = false;
    for (;;) {
        auto r = frame_body(out.head, body, ended);
        if (auto* b = std::get_if<std::string>(&r)) {
            out.body = std::move(*b);
            return out;
        }
        if (auto* e = std::get_if<ErrorResponse>(&r)) {
            out.error = e->text;
            return out;
        }
        EXPECT_FALSE(ended) << "asked for more after the close";
        if (!feed(body)) {
            if (!close) {
                out.more = true;
                return out;
            }
            ended = true;
        }
    }
}

std::string refused(std::string_view message) { return json_error_response(400, message); }

}  // namespace

// Every request frames the same whether it came in one read, a byte at a
// time or in odd sizes.
TEST(RequestFraming, SameOutcomeForEverySplit) {
    const std::string big_head = "GET / HTTP/1.1\r\nX: " + std::string(kMaxHeadBytes - 19, 'a');
    ASSERT_EQ(big_head.size(), kMaxHeadBytes);
    struct Case {
        const char* name;
        std::string raw;
        const char* error;  // none: a request with `body`
        const char* body = "";
        bool small_reads = true;  // also fed a byte and 7 bytes at a time
    };
    const Case cases[] = {
        {"get with token", "GET /v1/sessions?x=1 HTTP/1.1\r\nAuthorization: Bearer t0k\r\n\r\n", nullptr},
        {"length cuts the body", "POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\nhelloEXTRA", nullptr, "hello"},
        {"empty length", "POST /x HTTP/1.1\r\nContent-Length: 0\r\n\r\n", nullptr},
        {"chunked", "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n",
         nullptr, "Wikipedia"},
        {"chunked wins over a length",
         "POST /x HTTP/1.1\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", nullptr,
         "abc"},
        {"head at its limit", big_head + "\r\n\r\n", nullptr},
        {"closed before a byte", "", text::kClosedBeforeRequest.data()},
        {"ended in the head", "GET / HTTP/1.1\r\nHost: x\r\n", text::kEndedInHead.data()},
        {"head one byte over", big_head + "a\r\n\r\n", text::kHeadersTooLarge.data()},
        {"head without end", big_head + "aaaa", text::kHeadersTooLarge.data()},
        {"head not UTF-8", "GET /\xFF HTTP/1.1\r\n\r\n", text::kHeadNotUtf8.data()},
        {"no request line", "\r\n\r\n", text::kNotHttp.data()},
        {"method only", "GET\r\n\r\n", text::kNotHttp.data()},
        {"bad length", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n1", text::kBadContentLength.data()},
        {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
         text::kConflictingLength.data()},
        {"length over the body limit", "POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n", text::kBodyTooLarge.data()},
        {"ended before the length", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", text::kEndedBeforeLength.data()},
        {"chunked incomplete", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWi",
         text::kChunkedIncomplete.data()},
        {"chunk size not hex", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         text::kChunkSizeNotHex.data()},
        {"body not UTF-8", "POST / HTTP/1.1\r\nContent-Length: 1\r\n\r\n\xFF", text::kBodyNotUtf8.data()},
        {"chunked body not UTF-8", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n\xC3\r\n0\r\n\r\n",
         text::kBodyNotUtf8.data()},
        // A trailer that never ends: the buffer stops growing at its cap.
        {"chunked past the buffer cap",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: " + std::string(kMaxBufferBeforeRead, 'a'),
         text::kTooLarge.data(), "", false},
    };
    for (const auto& c : cases) {
        for (std::size_t step : {c.raw.size() + 1, std::size_t{1}, std::size_t{7}, kReadChunk}) {
            if (step < kReadChunk && step <= c.raw.size() && !c.small_reads) continue;
            SCOPED_TRACE(testing::Message() << c.name << ", reads of " << step);
            const Outcome o = drive(c.raw, step);
            if (c.error) {
                EXPECT_EQ(o.error, refused(c.error));
            } else {
                EXPECT_EQ(o.error, "");
                EXPECT_EQ(o.body, c.body);
            }
        }
    }
}

TEST(RequestFraming, HeadIsFramedBeforeAnyBodyByte) {
    // The token is checked on the head alone: framing it needs no byte of the body.
    const std::string head =
        "POST /v1/run HTTP/1.1\r\nAuthorization: Bearer abc\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n";
    for (std::size_t step : {head.size(), std::size_t{1}}) {
        const Outcome o = drive(head, step, /*close=*/false);
        EXPECT_TRUE(o.more);
        EXPECT_EQ(o.error, "");
        EXPECT_EQ(o.head.request.method, "POST");
        EXPECT_EQ(o.head.request.path, "/v1/run");
        EXPECT_EQ(o.head.request.token, "abc");
        EXPECT_EQ(o.head.size, head.size() - 4);
        EXPECT_TRUE(o.head.expects_continue);
        EXPECT_FALSE(o.head.chunked);
        EXPECT_EQ(drive(head + "body", step).body, "body");
    }
    // A length error waits for the token check too: the head itself frames.
    std::size_t searched = 0;
    auto r = frame_head("POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", false, searched);
    ASSERT_TRUE(std::holds_alternative<RequestHead>(r));
    EXPECT_TRUE(std::holds_alternative<ErrorResponse>(std::get<RequestHead>(r).length));
}

TEST(RequestFraming, WithoutLengthTheBodyIsWhatCameWithTheHead) {
    const std::string raw = "POST /x HTTP/1.1\r\n\r\n{\"a\":1}";
    EXPECT_EQ(drive(raw, raw.size()).body, "{\"a\":1}");
    EXPECT_EQ(drive(raw, raw.size() - 7).body, "");
}

// A buffer past the head limit may still hold a head at the limit: its
// blank line is only partly there.
TEST(RequestFraming, BlankLineCutAtTheLimitWaitsForTheRest) {
    const std::string head = "GET / HTTP/1.1\r\nX: " + std::string(kMaxHeadBytes - 19, 'a');
    for (std::string_view tail : {"\r", "\r\n", "\r\n\r"}) {
        std::size_t searched = 0;
        EXPECT_TRUE(std::holds_alternative<NeedMore>(frame_head(head + std::string(tail), false, searched)));
    }
    std::size_t searched = 0;
    EXPECT_TRUE(std::holds_alternative<ErrorResponse>(frame_head(head + "a\r\n\r", false, searched)));
}
