// Script step texts.
#include "exec/script_step.hpp"

#include <charconv>
#include <string>

namespace qv::exec {

std::optional<ScriptStep> parse_script_step(std::string_view text) {
    const std::string_view t = trim_unicode(text);
    if (t.empty()) return std::nullopt;
    if (t == "!break" || t == "--break") return ScriptStep{ScriptStep::Break{}};
    if (t.substr(0, 6) == "!sleep") {
        std::string_view rest = trim_unicode(t.substr(6));
        if (rest.size() >= 2 && rest.substr(rest.size() - 2) == "ms") rest = trim_unicode(rest.substr(0, rest.size() - 2));
        std::uint64_t ms = 0;
        const auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), ms);
        if (!rest.empty() && ec == std::errc{} && p == rest.data() + rest.size()) {
            return ScriptStep{ScriptStep::Sleep{ms}};
        }
    }
    return ScriptStep{ScriptStep::Text{std::string(t)}};
}

}  // namespace qv::exec
