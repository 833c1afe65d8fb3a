// HTTP/1.1 request framing and response building for the local API.
#include "api/http.hpp"

#include "api/advice.hpp"
#include "base/text.hpp"

#include <charconv>
#include <cstring>

#include <fmt/format.h>

namespace qv::api {

namespace {

// Lines split at LF with a CR before the LF dropped.
template <class F>
void for_each_line(std::string_view text, F&& f) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        f(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
}

std::string_view reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        default: return "Error";
    }
}

// A decimal or hexadecimal u64 with an optional leading "+".
std::optional<std::uint64_t> parse_u64(std::string_view s, int base) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

std::string http_response(int status, std::string_view content_type, std::string_view body) {
    std::string out;
    out.reserve(body.size() + 128);
    out += fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
                       status, reason_phrase(status), content_type, body.size());
    out.append(body);
    return out;
}

std::string json_error_response(int status, std::string_view message) {
    json::Writer w;
    w.begin_object();
    w.key("error");
    // Every error of the API passes here, so none of them tells a caller to
    // pass an option it has no way to pass.
    w.string(api_advice(message));
    w.end_object();
    return http_response(status, "application/json", w.str());
}

std::vector<std::string> header_values(std::string_view head, std::string_view name) {
    std::vector<std::string> values;
    for_each_line(head, [&](std::string_view line) {
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        if (ascii_iequals(ascii_trim(line.substr(0, colon)), name)) values.emplace_back(ascii_trim(line.substr(colon + 1)));
    });
    return values;
}

bool is_chunked(std::string_view head) {
    for (const auto& value : header_values(head, "transfer-encoding")) {
        std::string v = ascii_lower(value);
        std::string_view rest(v);
        while (true) {
            std::size_t comma = rest.find(',');
            if (ascii_trim(rest.substr(0, comma)) == "chunked") return true;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return false;
}

bool expects_continue(std::string_view head) {
    for (const auto& value : header_values(head, "expect"))
        if (ascii_lower(value).find("100-continue") != std::string::npos) return true;
    return false;
}

std::variant<NoLength, std::uint64_t, ErrorResponse> read_content_length(std::string_view head) {
    auto values = header_values(head, "content-length");
    if (values.empty()) return NoLength{};
    std::vector<std::uint64_t> lengths;
    for (const auto& v : values) {
        auto n = parse_u64(v, 10);
        if (!n) return ErrorResponse{json_error_response(400, text::kBadContentLength)};
        if (*n > kMaxBody) return ErrorResponse{json_error_response(400, text::kBodyTooLarge)};
        lengths.push_back(*n);
    }
    for (auto n : lengths)
        if (n != lengths.front()) return ErrorResponse{json_error_response(400, text::kConflictingLength)};
    return lengths.front();
}

std::variant<Incomplete, std::string, ChunkError> read_chunked_body(std::string_view raw) {
    std::string body;
    std::size_t pos = 0;
    while (true) {
        if (raw.size() < pos + 2) return Incomplete{};
        std::size_t crlf = raw.find("\r\n", pos);
        if (crlf == std::string_view::npos) return Incomplete{};
        std::string_view size_line = raw.substr(pos, crlf - pos);
        if (!json::is_valid_utf8(size_line)) return ChunkError{std::string(text::kChunkSizeNotText)};
        size_line = ascii_trim(size_line.substr(0, size_line.find(';')));
        if (size_line.empty()) return ChunkError{std::string(text::kChunkSizeMissing)};
        auto size = parse_u64(size_line, 16);
        if (!size) return ChunkError{std::string(text::kChunkSizeNotHex)};
        if (*size > kMaxBody || body.size() + *size > kMaxBody) return ChunkError{std::string(text::kBodyTooLarge)};
        std::size_t data = crlf + 2;
        if (*size == 0) {
            if (raw.substr(data, 2) == "\r\n") return body;
            if (raw.find("\r\n\r\n", crlf) != std::string_view::npos) return body;
            return Incomplete{};
        }
        if (raw.size() < data + *size + 2) return Incomplete{};
        if (raw.substr(data + *size, 2) != "\r\n") return ChunkError{std::string(text::kChunkNoCrlf)};
        body.append(raw.substr(data, *size));
        pos = data + *size + 2;
    }
}

std::optional<ApiRequest> parse_api_request(std::string_view request_text) {
    std::size_t end = request_text.find("\r\n\r\n");
    std::string_view head = request_text.substr(0, end);
    std::string_view body = end == std::string_view::npos ? std::string_view{} : request_text.substr(end + 4);

    ApiRequest req;
    bool first = true, ok = false;
    for_each_line(head, [&](std::string_view line) {
        if (first) {
            first = false;
            std::string_view rest = line;
            auto word = [&]() -> std::string_view {
                while (!rest.empty() && is_ascii_space(rest.front())) rest.remove_prefix(1);
                std::size_t i = 0;
                while (i < rest.size() && !is_ascii_space(rest[i])) ++i;
                std::string_view w = rest.substr(0, i);
                rest.remove_prefix(i);
                return w;
            };
            std::string_view method = word();
            std::string_view path = word();
            if (method.empty() || path.empty()) return;
            req.method = std::string(method);
            req.path = std::string(path);
            ok = true;
            return;
        }
        // Compared in place: no copy of a line that is not the token's.
        constexpr std::string_view kName = "authorization:";
        if (line.size() < kName.size() || !ascii_iequals(line.substr(0, kName.size()), kName)) return;
        std::string_view value = ascii_trim(line.substr(line.find(':') + 1));
        if (value.size() < 7 || !ascii_iequals(value.substr(0, 7), "bearer ")) {
            req.token.reset();
            return;
        }
        req.token = std::string(ascii_trim(value.substr(value.find(' ') + 1)));
    });
    if (!ok) return std::nullopt;
    req.body = std::string(body);
    return req;
}

bool is_event_stream_request(std::string_view request_text) {
    auto req = parse_api_request(request_text);
    return req && is_event_stream_request(*req);
}

bool is_event_stream_request(const ApiRequest& req) {
    if (!ascii_iequals(req.method, "GET")) return false;
    return std::string_view(req.path).substr(0, req.path.find('?')) == "/v1/events";
}

std::optional<json::Value> parse_json_body(std::string_view body) {
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    body = ascii_trim(body);
    while (body.substr(0, kBom.size()) == kBom) body.remove_prefix(kBom.size());
    if (body.empty()) return std::nullopt;
    auto v = json::parse(body);
    if (!v.ok()) return std::nullopt;
    return std::move(v).value();
}

std::string json_body_or_empty_object(const std::optional<std::string>& serialised) {
    return serialised ? *serialised : std::string("{}");
}

std::string json_body_or_empty_array(const std::optional<std::string>& serialised) {
    return serialised ? *serialised : std::string("[]");
}

bool token_matches(std::string_view server_token, const std::optional<std::string>& request_token) {
    if (server_token.empty() || !request_token) return false;
    const std::string_view guess = *request_token;
    // Every byte of the guess is compared, whatever came before it, so the
    // time taken depends on the guess's length alone. Plain code, not a
    // cryptographic library: the first request must not wait for one to load.
    std::size_t diff = server_token.size() ^ guess.size();
    for (std::size_t i = 0; i < guess.size(); ++i) {
        diff |= static_cast<unsigned char>(guess[i] ^ server_token[i % server_token.size()]);
        asm volatile("" : "+r"(diff));  // no early way out for the optimiser
    }
    return diff == 0;
}

}  // namespace qv::api
