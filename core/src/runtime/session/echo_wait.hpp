// Typing into a live session as a person would: the text's line ends made
// the session's own, then one write, or line by line with delays and a wait
// for each line's echo.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.hpp"

namespace qv::runtime {

class SessionRuntime;

struct EchoPacing {
    std::optional<std::uint64_t> line_delay_ms;  // absent: 100 on serial, else 0
    std::optional<std::uint64_t> char_delay_ms;  // absent: 0
    bool wait_for_echo = false;
};

// Sends `text` to the session. Its line breaks (CR LF, LF or a lone CR)
// become the session's line ending and a run of them at the end becomes
// one. With echo waiting, each non-empty line waits up to 8 s for the
// device to echo it; the error then names the line.
Status wait_for_echo(SessionRuntime& runtime, std::string_view id, std::string_view text, const EchoPacing& pacing);

}  // namespace qv::runtime
