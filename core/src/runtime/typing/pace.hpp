// Line endings per protocol and the decision whether a send goes out paced
// (line by line with delays or echo waits) or in one write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/connect_request.hpp"

namespace qv::runtime {

// CR LF on Telnet, CR on SSH and serial.
std::string_view session_line_ending(Protocol protocol);

struct PaceOptions {
    std::uint64_t line_delay_ms = 0;
    std::uint64_t char_delay_ms = 0;
    bool wait_for_echo = false;
};

// Fills what the caller left out: no line delay means 100 ms on serial
// sessions and 0 elsewhere; no character delay means 0.
PaceOptions pace_options(Protocol protocol, std::optional<std::uint64_t> line_delay_ms,
                         std::optional<std::uint64_t> char_delay_ms, bool wait_for_echo);

// CR LF, LF and a lone CR each end one line; empty lines at the end dropped.
std::vector<std::string> split_lines(std::string_view text);
// The lines when the text holds a line break and more than one line.
std::optional<std::vector<std::string>> multiline_parts(std::string_view text);
// Line breaks rewritten to `line_ending`; several at the end become one.
std::string with_session_line_endings(std::string_view text, std::string_view line_ending);
bool needs_paced_send(std::string_view text, const PaceOptions& options);

}  // namespace qv::runtime
