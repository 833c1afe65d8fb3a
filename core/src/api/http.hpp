// The local API's HTTP/1.1 building blocks: request-line and header parsing, body
// decoding and the response builders every route uses. Pure functions;
// api/request_framing.* puts them together, the socket side is api/server.*.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.hpp"

namespace qv::api {

inline constexpr std::size_t kReadChunk = 8192;
// The longest head (bytes before the blank line). A buffer of 65,537 bytes
// or more without the head's end is refused, unless it ends in the start of
// a blank line that would still close a head of this size, so the limit is
// the same whether the head came in one read or one byte at a time.
inline constexpr std::size_t kMaxHeadBytes = 65536;
inline constexpr std::size_t kMaxBufferBeforeRead = 1114112;
inline constexpr std::size_t kMaxBody = 1048576;
inline constexpr int kReadTimeoutSeconds = 8;

// One authorised request as the route table sees it.
struct ApiRequest {
    std::string method;  // as sent, letter case kept
    std::string path;    // as sent, query string included
    std::string body;    // UTF-8, already de-chunked
    std::optional<std::string> token;  // bearer token of the last Authorization line
};

// Whole response text with "Connection: close".
std::string http_response(int status, std::string_view content_type, std::string_view body);
// {"error": message} as application/json.
std::string json_error_response(int status, std::string_view message);

// Every value of header `name` (ASCII case-insensitive), in line order.
std::vector<std::string> header_values(std::string_view head, std::string_view name);
bool is_chunked(std::string_view head);
bool expects_continue(std::string_view head);

// No Content-Length, one length, or a ready error response.
struct NoLength {};
struct ErrorResponse {
    std::string text;
};
std::variant<NoLength, std::uint64_t, ErrorResponse> read_content_length(std::string_view head);

// Decoding a chunked body from the start of its raw bytes: incomplete (read
// more), the decoded body, or an error message (answered with 400).
struct Incomplete {};
struct ChunkError {
    std::string message;
};
std::variant<Incomplete, std::string, ChunkError> read_chunked_body(std::string_view raw);

std::optional<ApiRequest> parse_api_request(std::string_view request_text);
bool is_event_stream_request(std::string_view request_text);
bool is_event_stream_request(const ApiRequest& request);

// The request's JSON body: trimmed, leading byte-order marks skipped, one
// JSON value and nothing after it; none for anything else, the empty body
// included.
std::optional<json::Value> parse_json_body(std::string_view body);
std::string json_body_or_empty_object(const std::optional<std::string>& serialised);
std::string json_body_or_empty_array(const std::optional<std::string>& serialised);

// The server's token check: the server token is not empty, the request has
// one, and they are equal. Compared in constant time, so the answer's
// timing says nothing about how much of a guess was right.
bool token_matches(std::string_view server_token, const std::optional<std::string>& request_token);

// Texts of the transport layer.
namespace text {
inline constexpr std::string_view kTooLarge = "The request is too large.";
inline constexpr std::string_view kTimeout = "The request did not finish before the timeout.";
inline constexpr std::string_view kClosedBeforeRequest = "The connection closed before a request arrived.";
inline constexpr std::string_view kEndedInHead = "The request ended before the headers finished.";
inline constexpr std::string_view kHeadersTooLarge = "The request headers are too large.";
inline constexpr std::string_view kHeadNotUtf8 = "The request headers are not UTF-8.";
inline constexpr std::string_view kBadContentLength = "Content-Length must be a number of bytes.";
inline constexpr std::string_view kBodyTooLarge = "The request body is too large.";
inline constexpr std::string_view kConflictingLength = "Content-Length was given more than once with different sizes.";
inline constexpr std::string_view kEndedBeforeLength = "The request ended before Content-Length bytes arrived.";
inline constexpr std::string_view kChunkSizeNotText = "Chunk size is not text.";
inline constexpr std::string_view kChunkSizeMissing = "Chunk size is missing.";
inline constexpr std::string_view kChunkSizeNotHex = "Chunk size is not hexadecimal.";
inline constexpr std::string_view kChunkNoCrlf = "A chunk was not followed by CRLF.";
inline constexpr std::string_view kChunkedIncomplete = "Chunked request body is incomplete.";
inline constexpr std::string_view kBodyNotUtf8 = "The request body is not UTF-8.";
inline constexpr std::string_view kNotHttp = "That request was not valid HTTP.";
inline constexpr std::string_view kWrongToken = "Missing or wrong token. Copy the token from Quivenly settings.";
inline constexpr std::string_view kUnknownEndpoint = "Unknown endpoint.";
}  // namespace text

}  // namespace qv::api
