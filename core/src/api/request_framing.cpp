// Request framing of the local API: head limits, then the body.
#include "api/request_framing.hpp"

#include <algorithm>
#include <utility>

namespace qv::api {

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";

ErrorResponse refused(std::string_view message) { return ErrorResponse{json_error_response(400, message)}; }

// A buffer without the head's end that can no longer end a head of at most
// kMaxHeadBytes: past 65,536 bytes only a tail that begins the blank line
// at or before that size may still be completed.
bool head_cannot_end(std::string_view buf) {
    if (buf.size() <= kMaxHeadBytes) return false;
    for (std::size_t at = buf.size() - std::min(buf.size(), kHeadEnd.size() - 1); at <= kMaxHeadBytes; ++at) {
        if (kHeadEnd.starts_with(buf.substr(at))) return false;
    }
    return true;
}

}  // namespace

std::variant<NeedMore, RequestHead, ErrorResponse> frame_head(std::string_view bytes, bool ended,
                                                              std::size_t& searched) {
    // Only the new bytes (and the three before them) are searched.
    const std::size_t head_end = bytes.find(kHeadEnd, std::min(searched, bytes.size()));
    if (head_end == std::string_view::npos) {
        searched = bytes.size() < kHeadEnd.size() - 1 ? 0 : bytes.size() - (kHeadEnd.size() - 1);
        if (head_cannot_end(bytes)) return refused(text::kHeadersTooLarge);
        if (ended) return refused(bytes.empty() ? text::kClosedBeforeRequest : text::kEndedInHead);
        return NeedMore{};
    }
    if (head_end > kMaxHeadBytes) return refused(text::kHeadersTooLarge);
    const std::string_view head = bytes.substr(0, head_end);
    if (!json::is_valid_utf8(head)) return refused(text::kHeadNotUtf8);
    auto parsed = parse_api_request(head);
    if (!parsed) return refused(text::kNotHttp);
    RequestHead out;
    out.request = std::move(*parsed);
    out.size = head_end;
    out.expects_continue = expects_continue(head);
    out.chunked = is_chunked(head);
    if (!out.chunked) out.length = read_content_length(head);
    return out;
}

std::variant<NeedMore, std::string, ErrorResponse> frame_body(const RequestHead& head, std::string_view bytes,
                                                              bool ended) {
    std::string body;
    if (head.chunked) {
        auto decoded = read_chunked_body(bytes);
        if (auto* e = std::get_if<ChunkError>(&decoded)) return refused(e->message);
        if (auto* s = std::get_if<std::string>(&decoded)) body = std::move(*s);
        else if (bytes.size() > kMaxBufferBeforeRead) return refused(text::kTooLarge);
        else if (ended) return refused(text::kChunkedIncomplete);
        else return NeedMore{};
    } else if (auto* e = std::get_if<ErrorResponse>(&head.length)) {
        return *e;
    } else if (auto* n = std::get_if<std::uint64_t>(&head.length)) {
        if (bytes.size() < *n) {
            if (ended) return refused(text::kEndedBeforeLength);
            return NeedMore{};
        }
        body = std::string(bytes.substr(0, *n));
    } else {
        body = std::string(bytes);
    }
    if (!json::is_valid_utf8(body)) return refused(text::kBodyNotUtf8);
    return body;
}

}  // namespace qv::api
