// Which addresses a window may show, what happens to the others, and the
// official download links the page may open.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv::shell {

// The program's own page origin.
inline constexpr std::string_view kAppOrigin = "quivenly://localhost";
// The development server's origin, honoured only by development builds.
inline constexpr std::string_view kDevOrigin = "http://127.0.0.1:1420";

// True for "index.html" and for addresses of the program's own origin
// (followed by the end, "/", "?" or "#"); the text is trimmed first.
bool is_app_page_url(std::string_view url);

// True when a window may navigate to the address: the program's own pages,
// and with `dev_server` the development server's origin exactly. Every other
// address is refused, "data:" and "blob:" pages and other loopback ports
// included.
bool allow_navigation(std::string_view url, bool dev_server = false);

enum class Navigation { Allow, Refuse, OpenInBrowser };

// The decision for one navigation: allowed, or refused; a refused http or
// https address goes to the browser.
Navigation guard_navigation(std::string_view url, bool dev_server = false);

// True when the committed page address has the program's own origin (or,
// with `dev_server`, the development server's): page calls come only from
// such pages.
bool is_local_origin(std::string_view url, bool dev_server = false);
// "scheme://host[:port]" of an address, or the address when it has none.
std::string origin_of(std::string_view url);

inline constexpr std::string_view kNotOfficial = "That link is not an official download page.";
inline constexpr std::string_view kCouldNotOpenLink = "Could not open the download page ({}).";

// An https address on one of the official download hosts, with no white
// space, quote or control character in it.
bool is_official_link(std::string_view url);

}  // namespace qv::shell
