// Unicode-aware trimming and lower-casing of device text.
#include "exec/device_text.hpp"
#include "base/text.hpp"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace qv::exec {

namespace {

// Decodes one code point ending at `end` (exclusive); returns its start.
std::size_t prev_cp(std::string_view s, std::size_t end, char32_t& cp) {
    std::size_t i = end - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && end - i < 4) --i;
    std::size_t len = end - i;
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    unsigned char c0 = b(0);
    if (len == 1 && c0 < 0x80) cp = c0;
    else if (len == 2 && (c0 & 0xE0) == 0xC0) cp = ((c0 & 0x1F) << 6) | (b(1) & 0x3F);
    else if (len == 3 && (c0 & 0xF0) == 0xE0) cp = ((c0 & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    else if (len == 4 && (c0 & 0xF8) == 0xF0)
        cp = ((c0 & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    else {
        cp = 0xFFFD;
        return end - 1;
    }
    return i;
}

// Decodes one code point starting at `i`; returns its length.
std::size_t next_cp(std::string_view s, std::size_t i, char32_t& cp) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    unsigned char c0 = b(0);
    std::size_t rem = s.size() - i;
    auto cont = [&](std::size_t k) { return k < rem && (b(k) & 0xC0) == 0x80; };
    if (c0 < 0x80) {
        cp = c0;
        return 1;
    }
    if ((c0 & 0xE0) == 0xC0 && cont(1)) {
        cp = ((c0 & 0x1F) << 6) | (b(1) & 0x3F);
        return 2;
    }
    if ((c0 & 0xF0) == 0xE0 && cont(1) && cont(2)) {
        cp = ((c0 & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        return 3;
    }
    if ((c0 & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
        cp = ((c0 & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
        return 4;
    }
    cp = 0xFFFD;
    return 1;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

locale_t utf8_locale() {
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc;
}

}  // namespace

std::string_view trim_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp;
        std::size_t n = next_cp(s, i, cp);
        if (!is_white_space(cp)) break;
        i += n;
    }
    return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        char32_t cp;
        std::size_t start = prev_cp(s, end, cp);
        if (!is_white_space(cp)) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::string lower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    locale_t loc = utf8_locale();
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : static_cast<char>(c));
            ++i;
            continue;
        }
        char32_t cp;
        std::size_t n = next_cp(s, i, cp);
        if (cp == 0xFFFD && !(n == 3 && s.substr(i, 3) == "\xEF\xBF\xBD")) {
            out.append(s.substr(i, n));  // an invalid byte stays as it was
        } else if (cp == 0x130) {
            out.append("i\xCC\x87");  // the one letter whose full lower case is two: i and a combining dot
        } else {
            char32_t l = loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc)) : cp;
            append_utf8(out, l);
        }
        i += n;
    }
    return out;
}

std::vector<std::string_view> split_white_space(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        const std::size_t n = next_cp(s, i, cp);
        if (is_white_space(cp)) {
            if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += n;
    }
    if (start != std::string_view::npos) out.push_back(s.substr(start));
    return out;
}

std::vector<std::string_view> split_lines(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        std::size_t nl = s.find('\n', start);
        std::string_view line = s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

std::vector<std::string_view> split_cr_lf(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '\r' || s[i] == '\n') {
            out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

std::string_view last_nonblank_piece(std::string_view s, bool cr_too) {
    const char* breaks = cr_too ? "\r\n" : "\n";
    std::size_t end = s.size();
    while (true) {
        std::size_t brk = end == 0 ? std::string_view::npos : s.find_last_of(breaks, end - 1);
        std::size_t start = brk == std::string_view::npos ? 0 : brk + 1;
        std::string_view t = trim(s.substr(start, end - start));
        if (!t.empty()) return t;
        if (brk == std::string_view::npos) return {};
        end = brk;
    }
}

std::string_view first_nonblank_piece(std::string_view s, bool cr_too) {
    const char* breaks = cr_too ? "\r\n" : "\n";
    std::size_t start = 0;
    while (start <= s.size()) {
        std::size_t brk = s.find_first_of(breaks, start);
        std::size_t end = brk == std::string_view::npos ? s.size() : brk;
        std::string_view t = trim(s.substr(start, end - start));
        if (!t.empty()) return t;
        if (brk == std::string_view::npos) break;
        start = brk + 1;
    }
    return {};
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }
bool contains(std::string_view s, char c) { return s.find(c) != std::string_view::npos; }

}  // namespace qv::exec
