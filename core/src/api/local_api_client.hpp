// A small blocking client of the local API on 127.0.0.1: where the API is
// and with which token, one request per connection, and the answer's status
// and body. Used by the command line's break and meant for the MCP server.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "records/settings.hpp"

namespace qv::api {

// Settled once: requests always go to 127.0.0.1, whatever host was accepted.
struct ApiEndpoint {
    std::string token;        // trimmed; may be empty
    std::uint16_t port = 0;   // never 0
    bool api_enabled = false; // the settings' apiEnabled, for wording a refused connection
};

// The host, port and token variables (QUIVENLY_API_HOST, _PORT, _TOKEN) over
// the settings. Fails with a sentence for a host other than 127.0.0.1,
// localhost or ::1, a port text that is not 0..65535, or port 0.
Result<ApiEndpoint> check_mcp_api_address(const Settings& settings, const std::optional<std::string>& token_var,
                                          const std::optional<std::string>& port_var,
                                          const std::optional<std::string>& host_var);

struct ApiResponse {
    std::uint16_t status = 0;
    std::string body;
};

inline constexpr std::string_view kNotHttp = "The API response was not HTTP.";

// Error codes of a transport error beside its text.
inline constexpr std::string_view kRefusedCode = "refused";
inline constexpr std::string_view kTimedOutCode = "timed_out";
// The request went out and no answer came within the read time-out.
inline constexpr std::string_view kNoAnswerCode = "no_answer";

struct ApiTimeouts {
    std::chrono::milliseconds connect{3000};
    std::chrono::milliseconds read{35000};
    std::chrono::milliseconds write{5000};
};

// One request to 127.0.0.1:port, read until the server closes. The path
// must already be encoded (see percent_encode_segment). A transport error is
// the system's text ("Connection refused (os error 111)", code kRefusedCode)
// or kNotHttp.
Result<ApiResponse> local_api_request(std::uint16_t port, std::string_view token, std::string_view method,
                                      std::string_view path, std::string_view body, const ApiTimeouts& limits = {});

// The first moments of a streaming answer (the event stream): a GET without
// body, then whatever arrives within `window` from the moment the request
// was sent, each read waiting at most `read`. The server closing, a read
// that times out and the window's end all just stop the reading.
struct StreamLimits {
    std::chrono::milliseconds connect{3000};
    std::chrono::milliseconds read{800};
    std::chrono::milliseconds write{5000};
    std::chrono::milliseconds window{900};
    std::size_t chunk = 4096;
};
struct StreamRead {
    std::string bytes;
    // Set when the reading failed: `reached` false for a failed connect or a
    // read error before any byte (the API could not be reached), true for a
    // failed write once connected.
    std::optional<Error> failure;
    bool reached = false;
};
StreamRead read_api_stream(std::uint16_t port, std::string_view token, std::string_view path,
                           const StreamLimits& limits = {});

// The status word of the first line (1..65535) and the body after the first
// blank line, taken as it stands; kNotHttp otherwise.
Result<ApiResponse> parse_api_response(std::string_view bytes);

// Every byte but the unreserved ones (letters, digits, "-", ".", "_", "~")
// as %XX, so a text put into one path segment can neither end the request
// line nor add a header or a segment.
std::string percent_encode_segment(std::string_view text);

}  // namespace qv::api
