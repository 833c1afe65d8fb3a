// The command prompt line test used by the line pacer of connect.
#include "cli/prompt_line.hpp"

#include <string>

#include "records/text.hpp"

namespace qv::cli {

namespace {

bool is_prompt_char(char c) { return c == '#' || c == '$' || c == '%' || c == '>'; }

}  // namespace

bool is_command_prompt_line(std::string_view line) {
    const std::string_view t = trim_unicode(line);
    if (t.empty() || t.size() > 80) return false;
    const std::string lower = ascii_lower(t);
    for (std::string_view word : {"login:", "password:", "username:", "more"}) {
        if (lower.find(word) != std::string::npos) return false;
    }
    if (t.find_first_of(";{}") != std::string_view::npos) return false;
    if (!is_prompt_char(t.back())) return false;
    std::string_view rest = t;
    while (!rest.empty() && is_prompt_char(rest.back())) rest.remove_suffix(1);
    rest = trim_unicode(rest);
    if (rest.empty()) return false;
    return rest.find(' ') == std::string_view::npos;
}

}  // namespace qv::cli
