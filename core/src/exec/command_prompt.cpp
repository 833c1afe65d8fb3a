// The command prompt line test used when piped input is paced.
#include "exec/command_prompt.hpp"

#include <string>

#include "exec/device_text.hpp"

namespace qv::exec {

bool is_command_prompt_line(std::string_view line) {
    using namespace qv::exec;
    std::string_view t = trim(line);
    if (t.empty() || t.size() > 80) return false;
    const std::string l = lower(t);
    for (std::string_view w : {"login:", "password:", "username:", "more"})
        if (contains(l, w)) return false;
    if (contains(t, ';') || contains(t, '{') || contains(t, '}')) return false;
    const char last = t.back();
    if (last != '#' && last != '$' && last != '%' && last != '>') return false;
    std::string_view rest = t;
    while (!rest.empty() && std::string_view("#$%>").find(rest.back()) != std::string_view::npos) rest.remove_suffix(1);
    rest = trim(rest);
    if (rest.empty()) return false;
    for (std::size_t i = 0; i < rest.size();) {
        // Any Unicode blank counts, not only the ASCII space.
        std::string_view tail = rest.substr(i);
        if (trim_start(tail).size() != tail.size()) return false;
        std::size_t n = 1;
        while (i + n < rest.size() && (static_cast<unsigned char>(rest[i + n]) & 0xC0) == 0x80) ++n;
        i += n;
    }
    return true;
}

}  // namespace qv::exec