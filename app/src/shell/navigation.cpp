// Address checks: plain text tests, no parsing library, so that what passes
// is exactly what the tests below name.
#include "shell/navigation.hpp"

#include <array>

#include "base/text.hpp"

namespace qv::shell {

namespace {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool istarts(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

// `s` begins with `origin` followed by the end, "/", "?" or "#".
bool has_origin(std::string_view s, std::string_view origin) {
    if (!istarts(s, origin)) return false;
    if (s.size() == origin.size()) return true;
    const char next = s[origin.size()];
    return next == '/' || next == '?' || next == '#';
}

bool has_unsafe_char(std::string_view s) {
    for (unsigned char c : s) {
        if (c <= 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '`' || c == '\\') return true;
    }
    return false;
}

}  // namespace

bool is_app_page_url(std::string_view url) {
    const std::string_view t = ascii_trim(url);
    if (t.empty() || iequals(t, "about:blank") || t.size() <= 4 || istarts(t, "file:")) return false;
    if (t == "index.html") return true;
    return has_origin(t, kAppOrigin);
}

bool allow_navigation(std::string_view url, bool dev_server) {
    if (is_app_page_url(url)) return true;
    return dev_server && has_origin(ascii_trim(url), kDevOrigin);
}

Navigation guard_navigation(std::string_view url, bool dev_server) {
    if (allow_navigation(url, dev_server)) return Navigation::Allow;
    const std::string_view t = ascii_trim(url);
    if (istarts(t, "http://") || istarts(t, "https://")) return Navigation::OpenInBrowser;
    return Navigation::Refuse;
}

bool is_local_origin(std::string_view url, bool dev_server) {
    if (has_origin(url, kAppOrigin)) return true;
    return dev_server && has_origin(url, kDevOrigin);
}

std::string origin_of(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    const auto end = url.find_first_of("/?#", scheme + 3);
    return std::string(url.substr(0, end));
}

bool is_official_link(std::string_view url) {
    static constexpr std::array<std::string_view, 4> kHosts = {"npcap.com", "www.npcap.com", "wireshark.org",
                                                               "www.wireshark.org"};
    if (has_unsafe_char(url) || !url.starts_with("https://")) return false;
    const std::string_view rest = url.substr(8);
    const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    for (auto h : kHosts)
        if (host == h) return true;
    return false;
}

}  // namespace qv::shell
