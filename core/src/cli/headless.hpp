// What the entry needs of headless mode to validate an invocation.
#pragma once

#include <cstdint>
#include <string_view>

#include "records/result.hpp"

namespace qv::cli {

// A decimal port 0..65535 after trimming (one leading "+" allowed); the error
// names the trimmed text.
Result<std::uint16_t> parse_port(std::string_view text);

}  // namespace qv::cli
