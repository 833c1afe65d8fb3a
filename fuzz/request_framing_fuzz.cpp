// Client bytes into the local API's request framing: nothing may crash, a
// framed head stays within its limits, and the outcome is the same whether
// the bytes came in one read or in several (the first input byte picks the
// read size), as a client may send them either way.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "api/request_framing.hpp"

namespace {

struct Outcome {
    std::string head_error;
    std::string method, path;
    std::optional<std::string> token;
    // Neither Content-Length nor chunked: the body is what came with the
    // head's last read, so it depends on how the bytes were split.
    bool length_free = false;
    std::string body_error, body;

    bool operator==(const Outcome& o) const {
        if (head_error != o.head_error || method != o.method || path != o.path || token != o.token ||
            length_free != o.length_free)
            return false;
        return length_free || (body_error == o.body_error && body == o.body);
    }
};

// The server's reading order: the head from the whole buffer, then the body
// from the bytes after its blank line; the peer closes after the last read.
Outcome frame(std::string_view in, std::size_t step) {
    using namespace qv::api;
    Outcome out;
    std::size_t fed = 0;
    auto feed = [&](std::string& into) {
        if (fed == in.size()) return false;
        const std::size_t n = std::min(step, in.size() - fed);
        into.append(in.substr(fed, n));
        fed += n;
        return true;
    };
    std::string buf;
    std::size_t searched = 0;
    bool ended = false;
    RequestHead head;
    for (;;) {
        auto r = frame_head(buf, ended, searched);
        if (auto* h = std::get_if<RequestHead>(&r)) {
            head = std::move(*h);
            break;
        }
        if (auto* e = std::get_if<ErrorResponse>(&r)) {
            out.head_error = e->text;
            return out;
        }
        if (ended) std::abort();  // more asked for after the close
        if (!feed(buf)) ended = true;
    }
    if (head.size > kMaxHeadBytes || head.size + 4 > buf.size() || head.request.method.empty()) std::abort();
    out.method = head.request.method;
    out.path = head.request.path;
    out.token = head.request.token;
    out.length_free = !head.chunked && std::holds_alternative<NoLength>(head.length);
    std::string body = buf.substr(head.size + 4);
    ended = false;
    for (;;) {
        auto r = frame_body(head, body, ended);
        if (auto* b = std::get_if<std::string>(&r)) {
            if (b->size() > kMaxBody && (head.chunked || !std::holds_alternative<NoLength>(head.length)))
                std::abort();
            out.body = std::move(*b);
            return out;
        }
        if (auto* e = std::get_if<ErrorResponse>(&r)) {
            out.body_error = e->text;
            return out;
        }
        if (ended) std::abort();
        if (!feed(body)) ended = true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (!(frame(in, in.size() + 1) == frame(in, 1 + data[0] % 64))) std::abort();
    return 0;
}
