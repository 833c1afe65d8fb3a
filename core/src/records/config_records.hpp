// Small records of the configuration folder: highlight rules (part of the
// settings), the agent write policy of "agent-policy.json" and the main
// window's geometry of "window-frame.json". Unknown keys are skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/record_traits.hpp"

namespace qv {

// Colours terminal text that matches `pattern` (a regular expression);
// `color` is "#" and six hexadecimal digits.
struct HighlightRule {
    std::string pattern;
    std::string color;
    std::string label;

    bool operator==(const HighlightRule&) const = default;
};

// The two rules a fresh settings record carries.
std::vector<HighlightRule> default_highlight_rules();

// Command patterns that decide whether an agent's write runs, waits for a
// person or is refused.
struct AgentPolicy {
    std::vector<std::string> allow;
    std::vector<std::string> requireApproval;
    std::vector<std::string> deny;

    bool operator==(const AgentPolicy&) const = default;
};

// The main window's last position and size. x and y may be negative (a
// monitor left of or above the primary one); width and height may not.
struct WindowFrame {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool maximized = false;

    bool operator==(const WindowFrame&) const = default;
};

}  // namespace qv

QV_RECORD_TRAITS(qv::HighlightRule);
QV_RECORD_TRAITS(qv::AgentPolicy);
QV_RECORD_TRAITS(qv::WindowFrame);
