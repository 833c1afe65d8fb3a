// Credential-prompt, plain-output and screen-cut rules for serial consoles.
#include "runtime/serial_text.hpp"

#include <algorithm>
#include <cctype>

namespace qv::runtime {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_brace_status_line(std::string_view line) {
    line = trim_view(line);
    return !line.empty() && line.front() == '{' && line.back() == '}' && line.size() <= 47 &&
           line.find(';') == std::string_view::npos && line.find(' ') == std::string_view::npos;
}

// The generic prompt shape: short, ends in # $ % >, one word before it.
bool looks_like_prompt_line(std::string_view line) {
    line = trim_view(line);
    if (line.empty() || line.size() > 80 || is_brace_status_line(line) || looks_like_credential_prompt(line)) {
        return false;
    }
    std::string l = lower(line);
    for (const char* w : {"login:", "password:", "username:", "more"}) {
        if (l.find(w) != std::string::npos) return false;
    }
    if (line.find_first_of(";{}") != std::string_view::npos) return false;
    char last = line.back();
    if (last != '#' && last != '$' && last != '%' && last != '>') return false;
    std::string_view rest = line;
    while (!rest.empty() && std::string_view("#$%>").find(rest.back()) != std::string_view::npos) {
        rest.remove_suffix(1);
    }
    rest = trim_view(rest);
    return !rest.empty() && rest.find(' ') == std::string_view::npos;
}

}  // namespace

std::string_view trim_view(std::string_view s) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
            auto piece = trim_view(text.substr(start, i - start));
            if (!piece.empty()) out.push_back(piece);
            start = i + 1;
        }
    }
    return out;
}

bool looks_like_credential_prompt(std::string_view line) {
    line = trim_view(line);
    if (line.size() > 40) return false;
    std::string t = lower(line);
    if (t.rfind("last ", 0) == 0) return false;
    std::string_view k = t;
    while (!k.empty() && (k.back() == ':' || k.back() == ' ')) k.remove_suffix(1);
    if (k == "user" || k == "login" || k == "username" || k == "password" || k == "user name") return true;
    return ends_with(t, "password:") || ends_with(t, "login:") || ends_with(t, "username:") || ends_with(t, "user:");
}

std::optional<std::string> trailing_login_prompt(std::string_view output) {
    auto lines = text_lines(output);
    if (lines.empty()) return std::nullopt;
    std::string_view last = lines.back();
    if (!looks_like_credential_prompt(last)) return std::nullopt;
    std::string l = lower(last);
    if (l.find("password") != std::string::npos) return std::string("Password:");
    if (l.find("username") != std::string::npos) return std::string("Username:");
    if (ends_with(l, "user:") && l.size() > 4) return std::string("Username:");
    return std::string("login:");
}

bool looks_like_plain_output(std::string_view text) {
    std::string l = lower(text);
    if (l.empty()) return false;
    for (const char* w : {"login:", "username:", "password:"}) {
        if (l.find(w) != std::string::npos) return false;
    }
    if (l.find_first_of(">#%") != std::string::npos) return false;
    return std::any_of(l.begin(), l.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

bool at_input_prompt(std::string_view output) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= output.size(); ++i) {
        if (i == output.size() || output[i] == '\n') {
            auto piece = trim_view(output.substr(start, i - start));
            if (!piece.empty()) lines.push_back(piece);
            start = i + 1;
        }
    }
    if (lines.empty()) return false;
    std::string_view last = lines.back();
    if (looks_like_prompt_line(last)) return true;
    if (is_brace_status_line(last) && lines.size() >= 2 && looks_like_prompt_line(lines[lines.size() - 2])) {
        return true;
    }
    return !is_brace_status_line(last) && looks_like_credential_prompt(last);
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    while (i < bytes.size()) {
        unsigned char c = p[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        std::size_t len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = len > 0 && i + len <= bytes.size();
        std::uint32_t cp = ok ? (c & (0x7F >> len)) : 0;
        for (std::size_t k = 1; ok && k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (ok) {
            static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
            ok = cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (ok) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

}  // namespace qv::runtime
