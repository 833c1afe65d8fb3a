// Port reading of headless mode.
#include "cli/headless.hpp"

#include <charconv>
#include <string>

#include <fmt/format.h>

#include "cli/messages.hpp"

namespace qv::cli {

Result<std::uint16_t> parse_port(std::string_view text) {
    constexpr std::string_view ws = " \t\r\n\v\f";
    const auto b = text.find_first_not_of(ws);
    const std::string_view t =
        b == std::string_view::npos ? std::string_view{} : text.substr(b, text.find_last_not_of(ws) - b + 1);
    std::string_view digits = t;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::uint16_t port = 0;
    if (!digits.empty()) {
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (ec == std::errc{} && p == digits.data() + digits.size()) return port;
    }
    return make_error(fmt::format(fmt::runtime(msg::kNotAPort), t));
}

}  // namespace qv::cli
