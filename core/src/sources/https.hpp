// The program's HTTPS client for inventory servers: system root
// certificates plus an optional CA bundle, one overall time-out, and
// headers that carry a secret sent only to the origin they were meant for.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace qv {

// scheme, host and port (default port filled in), all lower case.
struct UrlOrigin {
    std::string scheme;
    std::string host;
    std::string port;

    bool operator==(const UrlOrigin&) const = default;
};
// None when the text is not an absolute http(s) URL.
std::optional<UrlOrigin> url_origin(std::string_view url);
// 127.0.0.0/8, ::1 and "localhost".
bool is_loopback_host(std::string_view host);

struct HttpsResponse {
    long status = 0;
    std::string body;
};

// Error codes of HttpsClient::get beside the sentence.
inline constexpr std::string_view kHttpsTransport = "transport";
inline constexpr std::string_view kHttpsPlainHttp = "plain_http";
inline constexpr std::string_view kHttpsBody = "body";

class HttpsClient {
public:
    // Reads, parses and checks the CA bundle; errors are the user's sentences.
    static Result<HttpsClient> build(long timeout_seconds,
                                     const std::optional<std::filesystem::path>& ca_bundle = std::nullopt);

    // One GET. Redirects are followed (at most 5) by us, not by the HTTP
    // library: `origin_headers` (the token) go only to URLs of the same
    // origin as `url`; `headers` go everywhere. A plain http:// URL is
    // refused (code plain_http) unless its host is a loopback address, so
    // a secret never crosses the network unencrypted. Transport failures
    // carry the library's description and the code transport. Requests of
    // one client (and its copies) take turns.
    Result<HttpsResponse> get(std::string_view url, const std::vector<std::string>& headers,
                              const std::vector<std::string>& origin_headers) const;

    long timeout_seconds() const { return timeout_; }

    struct Roots;   // the extra trusted certificates
    struct Handle;  // the HTTP library's handle, reused request to request

private:
    long timeout_ = 30;
    std::shared_ptr<const Roots> roots_;
    std::shared_ptr<Handle> handle_;
};

}  // namespace qv
