// Reading port-forward specifications.
#include "exec/forward_spec.hpp"

#include <vector>

#include <fmt/format.h>

namespace qv::exec {

Result<std::uint16_t> parse_forward_port(std::string_view text) {
    auto fail = [&] { return make_error(fmt::format("\"{}\" is not a port.", text)); };
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return fail();
    std::uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return fail();
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return fail();
    }
    return static_cast<std::uint16_t>(value);
}

Result<ForwardSpec> parse_forward_spec(std::string_view text, std::string_view kind) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t colon = text.find(':', start);
        parts.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    bool ok = parts.size() == 4;
    for (auto p : parts) ok = ok && !p.empty();
    if (!ok) return make_error(fmt::format("A {} forward looks like 127.0.0.1:8080:192.0.2.10:80.", kind));
    auto listen = parse_forward_port(parts[1]);
    if (!listen.ok()) return listen.take_error();
    auto target = parse_forward_port(parts[3]);
    if (!target.ok()) return target.take_error();
    return ForwardSpec{std::string(parts[0]), *listen, std::string(parts[2]), *target};
}

}  // namespace qv::exec
