// The shared text helpers.
#include "base/text.hpp"

#include <array>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace qv {

namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Not a code point: marks bytes that start no valid sequence.
constexpr char32_t kInvalid = 0x110000;

// Decodes the character at `i`; `len` is its byte length (1 for a byte that
// starts no valid sequence).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    len = 1;
    if (c < 0x80) return c;
    std::size_t need = c >= 0xF8 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (need == 0 || i + need >= s.size()) return kInvalid;
    char32_t cp = c & (0x3F >> need);
    for (std::size_t k = 1; k <= need; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return kInvalid;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    len = need + 1;
    return cp;
}

// Byte length of the white space character that ends at `end`, or 0.
std::size_t white_space_before(std::string_view s, std::size_t end) {
    for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
        std::size_t start = end - len;
        unsigned char c = static_cast<unsigned char>(s[start]);
        if ((c & 0xC0) == 0x80) continue;  // continuation byte: look further back
        std::size_t got;
        char32_t cp = decode_at(s, start, got);
        return got == len && is_white_space(cp) ? len : 0;
    }
    return 0;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

bool is_brace_status_line(std::string_view line) {
    line = trim_unicode(line);
    return !line.empty() && line.front() == '{' && line.back() == '}' && line.size() <= 47 &&
           line.find(';') == std::string_view::npos && line.find(' ') == std::string_view::npos;
}

bool is_press_any_key_prompt(std::string_view line) {
    std::string lower = ascii_lower(trim_unicode(line));
    if (lower.empty()) return false;
    std::string letters;
    for (char c : lower)
        if (c >= 'a' && c <= 'z') letters += c;
    if (letters == "more" || letters == "pressanykey" || letters == "pressanykeytocontinue") return true;
    auto has = [&](std::string_view w) { return lower.find(w) != std::string::npos; };
    return has("press") && has("space") && (has("continue") || has("quit"));
}

std::optional<std::string> first_line_where(std::string_view text, bool (*keep)(std::string_view)) {
    for (auto line : text_lines(text))
        if (keep(line)) return std::string(line);
    return std::nullopt;
}

}  // namespace

std::string_view trim_unicode(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t len;
        char32_t cp = decode_at(s, i, len);
        if (!is_white_space(cp)) break;
        i += len;
    }
    s.remove_prefix(i);
    while (!s.empty()) {
        std::size_t len = white_space_before(s, s.size());
        if (len == 0) break;
        s.remove_suffix(len);
    }
    return s;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string_view ascii_trim(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t nl = text.find('\n', start);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        auto line = trim_unicode(text.substr(start, end - start));
        if (!line.empty()) out.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

std::optional<std::string> first_release_tag(std::span<const json::Value> entries) {
    for (const auto& e : entries) {
        if (!e.is_object()) continue;
        auto it = e.find("tag_name");
        if (it == e.end() || !it->is_string()) continue;
        std::string_view tag = it->get_ref<const std::string&>();
        if (starts_with(tag, "v")) tag.remove_prefix(1);
        if (!tag.empty()) return std::string(tag);
    }
    return std::nullopt;
}

std::optional<std::string> first_text_value(std::span<const json::Value> entries) {
    for (const auto& e : entries) {
        std::string text;
        if (e.is_string()) text = e.get_ref<const std::string&>();
        else if (e.is_number_unsigned()) text = std::to_string(e.get<std::uint64_t>());
        else if (e.is_number_integer()) text = std::to_string(e.get<std::int64_t>());
        else if (e.is_number_float()) text = json::format_f64(e.get<double>());
        if (!text.empty()) return text;
    }
    return std::nullopt;
}

std::optional<std::string> first_command_output(std::span<const json::Value> entries) {
    for (const auto& e : entries) {
        if (!e.is_object()) continue;
        auto it = e.find("output");
        if (it == e.end() || !it->is_string()) continue;
        std::string cleaned;
        for (auto line : text_lines(it->get_ref<const std::string&>())) {
            if (ascii_iequals(line, "password:")) continue;
            if (!cleaned.empty()) cleaned += '\n';
            cleaned += line;
        }
        if (!cleaned.empty()) return cleaned;
    }
    return std::nullopt;
}

std::optional<std::string> json_text_of(const json::Value& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::nullopt;
}

std::optional<std::string> inventory_name_of(const json::Value& object) {
    if (!object.is_object()) return std::nullopt;
    for (const char* key : {"name", "slug"}) {
        auto it = object.find(key);
        if (it != object.end() && it->is_string()) return it->get<std::string>();
    }
    return std::nullopt;
}

std::vector<std::string> script_step_lines(std::span<const ScriptStep> steps) {
    std::vector<std::string> out;
    out.reserve(steps.size());
    for (const auto& s : steps) {
        if (auto* t = std::get_if<ScriptStep::Text>(&s.step)) out.push_back(t->text);
        else if (std::holds_alternative<ScriptStep::Break>(s.step)) out.emplace_back("!break");
        else out.push_back(fmt::format("!sleep {}", std::get<ScriptStep::Sleep>(s.step).count));
    }
    return out;
}

std::string forward_spec_text(const PortForward& f) {
    return fmt::format("{}:{}:{}:{}", f.listenAddress, f.listenPort, f.targetHost, f.targetPort);
}

std::string beside_check_message(std::string_view a, std::string_view b, std::string_view c) {
    return fmt::format("{} is {}, and {} is not beside it.", a, b, c);
}

std::string name_with_detail(std::string_view name, std::string_view detail) {
    if (detail.empty()) return std::string(name);
    return fmt::format("{} ({})", name, detail);
}

std::string text_or_fallback(std::string_view fallback, std::string_view candidate, bool prefer_candidate) {
    std::string_view c = trim_unicode(candidate);
    if (prefer_candidate) return std::string(c.empty() ? fallback : c);
    return std::string(fallback.empty() ? c : fallback);
}

std::vector<std::uint16_t> utf16_units_native(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint16_t> out(bytes.size() / 2);
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

std::vector<std::uint16_t> utf16_units_with_order(std::span<const std::uint8_t> bytes, bool little_endian) {
    std::vector<std::uint16_t> out;
    out.reserve((bytes.size() + 1) / 2);
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        std::uint16_t a = bytes[i], b = bytes[i + 1];
        out.push_back(little_endian ? static_cast<std::uint16_t>(a | (b << 8))
                                    : static_cast<std::uint16_t>((a << 8) | b));
    }
    if (i < bytes.size()) out.push_back(bytes[i]);
    return out;
}

bool line_ends_with_prompt(std::string_view text, std::string_view prompt) {
    for (auto line : text_lines(text)) {
        if (line == prompt) return true;
        if (!ends_with(line, prompt)) continue;
        std::string_view before = line.substr(0, line.size() - prompt.size());
        if (before.empty()) return true;
        char last = before.back();
        if (last == '#' || last == '>' || last == '$' || last == ':' || last == '%' || last == ' ') return true;
    }
    return false;
}

std::optional<std::string> first_nonblank_line(std::string_view text) {
    return first_line_where(text, [](std::string_view) { return true; });
}

std::optional<std::string> first_prompt_filtered_line(std::string_view text) {
    return first_line_where(text, [](std::string_view l) { return !is_brace_status_line(l) && !is_press_any_key_prompt(l); });
}

std::optional<std::string> first_non_comment_line(std::string_view text) {
    return first_line_where(text, [](std::string_view l) { return !starts_with(l, "#"); });
}

std::vector<std::string> skip_serial_marker_lines(std::string_view text) {
    // Marks the bytes we sent down a serial line in the session log.
    constexpr std::string_view kMarker = "quivenly serial-tx";
    std::vector<std::string> out;
    for (auto line : text_lines(text))
        if (!starts_with(line, kMarker)) out.emplace_back(line);
    return out;
}

bool legacy_cipher_name(std::string_view n) {
    return n == "3des-cbc" || n == "aes128-cbc" || n == "aes192-cbc" || n == "aes256-cbc";
}

bool legacy_mac_name(std::string_view n) { return n == "hmac-sha1" || n == "hmac-sha1-etm@openssh.com"; }

bool auth_method_name(std::string_view n) {
    return n == "password" || n == "publickey" || n == "keyboard-interactive";
}

bool not_ssh_rsa(std::string_view algorithm) { return algorithm != "ssh-rsa"; }

std::optional<std::string> header_value_by_name(std::string_view line, std::string_view wanted) {
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    if (!ascii_iequals(trim_unicode(line.substr(0, colon)), wanted)) return std::nullopt;
    return std::string(trim_unicode(line.substr(colon + 1)));
}

bool is_password_prompt_word(std::string_view text) {
    auto t = trim_unicode(text);
    return t.size() == 9 && ascii_iequals(t, "password:");
}

std::optional<std::uint32_t> parse_u32_decimal(std::string_view text) {
    if (starts_with(text, "+")) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > 4294967295ull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

std::vector<std::string_view> split_on_space_or_slash(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0, i = 0;
    auto flush = [&](std::size_t end) {
        if (end > start) out.push_back(text.substr(start, end - start));
    };
    while (i < text.size()) {
        std::size_t len;
        char32_t cp = decode_at(text, i, len);
        if (cp == '/' || is_white_space(cp)) {
            flush(i);
            start = i + len;
        }
        i += len;
    }
    flush(text.size());
    return out;
}

bool is_snmp_access_word(std::string_view w) { return w == "informs" || w == "traps" || w == "ro" || w == "rw"; }

SerialLineSettings plink_serial_defaults() { return SerialLineSettings{}; }

void os_random_bytes(std::span<std::uint8_t> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        ssize_t n = getrandom(buffer.data() + done, buffer.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "the operating system random source: %s\n", std::strerror(errno));
            std::abort();
        }
        done += static_cast<std::size_t>(n);
    }
}

std::string new_uuid_v4_text() {
    std::array<std::uint8_t, 16> b{};
    os_random_bytes(b);  // ends the process when no random source answers
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    s.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
        s.push_back(kHex[b[i] >> 4]);
        s.push_back(kHex[b[i] & 0x0f]);
    }
    return s;
}

std::optional<char32_t> last_utf8_char_before(std::string_view text, std::size_t pos) {
    if (pos == 0 || pos > text.size()) return std::nullopt;
    for (std::size_t len = 1; len <= 4 && len <= pos; ++len) {
        std::size_t start = pos - len;
        unsigned char c = static_cast<unsigned char>(text[start]);
        if ((c & 0xC0) == 0x80) continue;
        std::size_t got;
        char32_t cp = decode_at(text, start, got);
        if (got != len || cp == kInvalid) return std::nullopt;
        return cp;
    }
    return std::nullopt;
}

}  // namespace qv
