// The fixed values of the built-in configuration and the two small parsers
// it needs.
#include "config/builtin_config.hpp"

#include <charconv>

#include <fmt/format.h>

namespace qv::appcfg {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_scheme_char(char c, bool first) {
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return alpha;
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

std::string ParsedUrl::origin() const {
    std::string out = scheme + "://" + host;
    if (port) out += ":" + std::to_string(*port);
    return out;
}

std::string ParsedUrl::text() const {
    std::string out = origin() + path;
    if (!query.empty()) out += "?" + query;
    if (!fragment.empty()) out += "#" + fragment;
    return out;
}

Result<ParsedUrl> parse_url(std::string_view text) {
    const auto colon = text.find("://");
    if (colon == std::string_view::npos || colon == 0) return make_error("relative URL without a base");
    for (std::size_t i = 0; i < colon; ++i)
        if (!is_scheme_char(text[i], i == 0)) return make_error("invalid scheme");
    ParsedUrl url;
    url.scheme = lower(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 3);
    const auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    if (authority.find('@') != std::string_view::npos) return make_error("user information is not accepted");
    if (const auto c = authority.rfind(':'); c != std::string_view::npos) {
        const auto port = parse_number(authority.substr(c + 1));
        if (!port || *port > 65535) return make_error("invalid port number");
        url.port = static_cast<std::uint16_t>(*port);
        authority = authority.substr(0, c);
    }
    if (authority.empty()) return make_error("empty host");
    for (char c : authority)
        if (static_cast<unsigned char>(c) <= ' ' || c == '\\' || c == '<' || c == '>') return make_error("invalid domain character");
    url.host = lower(authority);
    if (const auto h = rest.find('#'); h != std::string_view::npos) {
        url.fragment = std::string(rest.substr(h + 1));
        rest = rest.substr(0, h);
    }
    if (const auto q = rest.find('?'); q != std::string_view::npos) {
        url.query = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    url.path = rest.empty() ? "/" : std::string(rest);
    return url;
}

Result<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    std::string_view core = text;
    if (const auto plus = core.find('+'); plus != std::string_view::npos) {
        v.build = std::string(core.substr(plus + 1));
        if (v.build.empty()) return make_error("empty build metadata");
        core = core.substr(0, plus);
    }
    if (const auto dash = core.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(core.substr(dash + 1));
        if (v.pre.empty()) return make_error("empty pre-release identifier");
        core = core.substr(0, dash);
    }
    std::uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        const auto dot = i < 2 ? core.find('.') : std::string_view::npos;
        if (i < 2 && dot == std::string_view::npos) return make_error("unexpected end of input while parsing version");
        const auto n = parse_number(core.substr(0, dot));
        if (!n) return make_error(fmt::format("invalid version number \"{}\"", core.substr(0, dot)));
        *parts[i] = *n;
        core = dot == std::string_view::npos ? std::string_view{} : core.substr(dot + 1);
    }
    return v;
}

WindowSettings main_window_settings() {
    WindowSettings w;
    w.label = "main";
    w.url = "index.html";
    w.title = std::string(kWindowTitle);
    w.width = 1280.0;
    w.height = 820.0;
    w.minWidth = 780.0;
    w.minHeight = 520.0;
    w.visible = false;
    w.backgroundColor = kBackground;
    return w;
}

}  // namespace qv::appcfg
