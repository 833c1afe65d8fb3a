// Port-forward texts ("127.0.0.1:8080:192.0.2.10:80") and forward ports.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qv::exec {

struct ForwardSpec {
    std::string listen_address;
    std::uint16_t listen_port = 0;
    std::string target_host;
    std::uint16_t target_port = 0;

    bool operator==(const ForwardSpec&) const = default;
};

// 0 to 65535, one leading "+" allowed.
Result<std::uint16_t> parse_forward_port(std::string_view text);
// Four ':'-separated parts, none empty; `kind` is "local" or "remote".
Result<ForwardSpec> parse_forward_spec(std::string_view text, std::string_view kind);

}  // namespace qv::exec
