// Plain-output, screen-cut and line rules for serial consoles.
#include "runtime/serial/serial_text.hpp"

#include <algorithm>
#include <cctype>

#include "base/text.hpp"

namespace qv::runtime {

std::vector<std::string_view> cr_lf_lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
            auto piece = trim_unicode(text.substr(start, i - start));
            if (!piece.empty()) out.push_back(piece);
            start = i + 1;
        }
    }
    return out;
}

bool looks_like_plain_output(std::string_view text) {
    std::string l = ascii_lower(text);
    if (l.empty()) return false;
    for (const char* w : {"login:", "username:", "password:"}) {
        if (l.find(w) != std::string::npos) return false;
    }
    if (l.find_first_of(">#%") != std::string::npos) return false;
    return std::any_of(l.begin(), l.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

void keep_last_bytes(std::string& text, std::size_t n) {
    if (text.size() <= n) return;
    std::size_t start = text.size() - n;
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    text.erase(0, start);
}

}  // namespace qv::runtime
