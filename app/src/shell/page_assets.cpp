// Request paths to packed keys. Lookups are exact, so nothing here can reach
// a file outside the packed table; the segment rules keep the keys the ones
// the page was built with.
#include "shell/page_assets.hpp"

#include <array>
#include <utility>

namespace qv::shell {

namespace {

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> asset_key(std::string_view path) {
    path = path.substr(0, path.find_first_of("?#"));
    std::string decoded;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            decoded += path[i];
            continue;
        }
        if (i + 2 >= path.size()) return std::nullopt;
        const int hi = hex(path[i + 1]);
        const int lo = hex(path[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        const char c = static_cast<char>(hi * 16 + lo);
        if (c == '\0' || c == '\\') return std::nullopt;
        decoded += c;
        i += 2;
    }
    if (decoded.empty() || decoded == "/") return std::string("index.html");
    if (decoded.front() != '/') return std::nullopt;
    std::string_view rest(decoded);
    rest.remove_prefix(1);
    std::size_t start = 0;
    while (start <= rest.size()) {
        const auto end = rest.find('/', start);
        const auto seg = rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (seg.empty() || seg == "." || seg == "..") return std::nullopt;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return std::string(rest);
}

std::string_view mime_for(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes = {{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".jpg", "image/jpeg"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".json", "application/json"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain"},
        {".map", "application/json"},
    }};
    for (const auto& [ext, type] : kTypes)
        if (key.size() > ext.size() && key.substr(key.size() - ext.size()) == ext) return type;
    return "application/octet-stream";
}

}  // namespace qv::shell
