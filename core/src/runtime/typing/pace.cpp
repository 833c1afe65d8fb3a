// Line endings and the paced-send decision.
#include "runtime/typing/pace.hpp"

namespace qv::runtime {

namespace {

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

std::string_view session_line_ending(Protocol protocol) {
    return protocol == Protocol::Telnet ? std::string_view("\r\n") : std::string_view("\r");
}

PaceOptions pace_options(Protocol protocol, std::optional<std::uint64_t> line_delay_ms,
                         std::optional<std::uint64_t> char_delay_ms, bool wait_for_echo) {
    PaceOptions o;
    o.line_delay_ms = line_delay_ms.value_or(protocol == Protocol::Serial ? 100 : 0);
    o.char_delay_ms = char_delay_ms.value_or(0);
    o.wait_for_echo = wait_for_echo;
    return o;
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\r') {
            lines.push_back(std::move(current));
            current.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) lines.push_back(std::move(current));
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

std::optional<std::vector<std::string>> multiline_parts(std::string_view text) {
    if (!has_line_break(text)) return std::nullopt;
    auto lines = split_lines(text);
    if (lines.size() < 2) return std::nullopt;
    return lines;
}

std::string with_session_line_endings(std::string_view text, std::string_view line_ending) {
    if (!has_line_break(text)) return std::string(text);
    const auto lines = split_lines(text);
    std::string out;
    out.reserve(text.size() + lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += line_ending;
        out += lines[i];
    }
    if (text.back() == '\r' || text.back() == '\n') out += line_ending;
    return out;
}

bool needs_paced_send(std::string_view text, const PaceOptions& options) {
    if (options.char_delay_ms != 0 || options.wait_for_echo)
        return has_line_break(text) || options.char_delay_ms != 0;
    if (options.line_delay_ms == 0) return false;
    return multiline_parts(text).has_value();
}

}  // namespace qv::runtime
