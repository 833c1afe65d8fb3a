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
        while (rest.size() >= 2 && rest.substr(rest.size() - 2) == "ms") rest.remove_suffix(2);
        rest = trim_unicode(rest);
        if (!rest.empty() && rest[0] == '+') rest.remove_prefix(1);
        std::uint64_t ms = 0;
        const bool digits = !rest.empty() && rest.find_first_not_of("0123456789") == std::string_view::npos;
        const auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), ms);
        if (digits && ec == std::errc{} && p == rest.data() + rest.size()) {
            return ScriptStep{ScriptStep::Sleep{ms}};
        }
    }
    return ScriptStep{ScriptStep::Text{std::string(t)}};
}

}  // namespace qv::exec
