// Where one local-API request begins and ends in the bytes read so far: the
// head, its limits, then the Content-Length or chunked body. Pure functions;
// api/server.cpp reads from the socket until they stop asking for more, and
// checks the token between the head and the body, so a client without it
// never gets a byte of its body read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "api/http.hpp"

namespace qv::api {

// Read more bytes (or learn that the peer closed), then ask again.
struct NeedMore {};

// A complete, valid head: the request without its body, and how the body
// that follows it is framed.
struct RequestHead {
    ApiRequest request;  // method, path and token; body empty
    std::size_t size = 0;  // bytes before the blank line
    bool expects_continue = false;
    bool chunked = false;
    // Without chunked framing: the Content-Length, none, or the error to
    // answer once the token has been checked.
    std::variant<NoLength, std::uint64_t, ErrorResponse> length = NoLength{};
};

// The head from the bytes read so far; `ended` when the peer has closed.
// `searched` carries how far earlier calls looked for the blank line (start
// at 0, pass the same variable with the grown buffer), so a head that comes
// a byte at a time is not searched again from the start on every byte.
std::variant<NeedMore, RequestHead, ErrorResponse> frame_head(std::string_view bytes, bool ended,
                                                              std::size_t& searched);

// The body from the bytes that followed the blank line: the whole body
// (de-chunked, or cut at Content-Length; without either, the bytes that came
// with the head), more wanted, or the error response.
std::variant<NeedMore, std::string, ErrorResponse> frame_body(const RequestHead& head, std::string_view bytes,
                                                              bool ended);

}  // namespace qv::api
