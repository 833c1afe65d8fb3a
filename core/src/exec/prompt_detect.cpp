// Prompt, pager, pause and error tests on device output, and the device
// family of a prompt line.
#include "exec/prompt_detect.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "exec/device_text.hpp"
#include "exec/login_prompts.hpp"
#include "exec/vendor_profiles.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace qv::exec {

const std::string_view kBroadPromptPattern =
    R"((?m)(?:^|\n)(?:\[[^\r\n]+\][^\r\n]*>|(?:\{[^}\r\n]+\}\s*)?[\w.+-]+@[\w.-]+(?::RE:\d+)?[>#%]|(?:\{[^}\r\n]+\}\s*)?[\w.+-]+@[\w.-]+[>#]|[\w.+-][\w.+/-]{0,63}(?:\([^)\r\n]+\))?[>#]|[\w.+-]+@[\w.-]+:[^\r\n]{0,80}[#$]|%)\s*$)";

namespace {

constexpr std::array<std::string_view, 8> kGenericErrors{
    "% Invalid input", "% Incomplete command", "% Ambiguous command", "% Unknown command",
    "syntax error",    "error:",               "unknown command",    "failure:",
};

const RE2& compiled(std::string_view pattern, const char* label) {
    // Patterns of this file are fixed at build time; one that does not
    // compile is a programming error.
    auto* re = new RE2(re2::StringPiece(pattern.data(), pattern.size()), RE2::Quiet);
    if (!re->ok()) {
        std::fprintf(stderr, "%s\n", label);
        std::abort();
    }
    return *re;
}

const RE2& pager_re() {
    static const RE2& re = compiled(R"(-{2,3}\(more( \d+%)?\)-{2,3})", "pager");
    return re;
}

bool ends_with_any(std::string_view s, std::string_view chars) {
    return !s.empty() && chars.find(s.back()) != std::string_view::npos;
}

// Trailing space, tab, CR, LF, NUL and U+FFFD removed.
std::string_view strip_tail(std::string_view s) {
    while (!s.empty()) {
        char c = s.back();
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0') {
            s.remove_suffix(1);
        } else if (ends_with(s, "\xEF\xBF\xBD")) {
            s.remove_suffix(3);
        } else {
            break;
        }
    }
    return s;
}

// Whether some match of `re` (leftmost-first, one after another) ends
// exactly at the end of `text`; `begin` receives where it starts.
bool match_ends_at_end(const RE2& re, std::string_view text, std::size_t* begin = nullptr) {
    re2::StringPiece input(text.data(), text.size());
    re2::StringPiece m;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        if (!re.Match(input, pos, text.size(), RE2::UNANCHORED, &m, 1)) return false;
        std::size_t b = static_cast<std::size_t>(m.data() - text.data());
        std::size_t e = b + m.size();
        if (e == text.size()) {
            if (begin) *begin = b;
            return true;
        }
        pos = e > b ? e : e + 1;
    }
    return false;
}

std::string escape(std::string_view s) { return RE2::QuoteMeta(re2::StringPiece(s.data(), s.size())); }

std::string junos_pattern(std::string_view user_host) {
    return R"((?m)(?:^|\n)(?:\{[^}\r\n]+\}\s*)?)" + escape(user_host) + R"((?::RE:\d+)?[>#%]\s*$)";
}
constexpr std::string_view kJunosBarePattern =
    R"((?m)(?:^|\n)(?:(?:\{[^}\r\n]+\}\s*)?[\w.+-]+@[\w.-]+(?::RE:\d+)?[>#%]|%)\s*$)";
std::string linux_pattern(std::string_view user_host) {
    return R"((?m)(?:^|\n))" + escape(user_host) + R"([^\r\n]*[#$]\s*$)";
}
constexpr std::string_view kLinuxBarePattern = R"((?m)(?:^|\n)[#$]\s*$)";
std::string cisco_pattern(std::string_view host) {
    return R"((?m)(?:^|\n))" + escape(host) + R"((?:\([^)\r\n]+\))?[>#]\s*$)";
}
constexpr std::string_view kMikrotikPattern = R"((?m)(?:^|\n)\[[^\r\n]+\][^\r\n]*>\s*$)";

std::optional<DetectedPrompt> from_profile(std::string_view vendor) {
    if (auto p = vendor_prompt_pattern(vendor)) return DetectedPrompt{p->name, p->pattern};
    return std::nullopt;
}

bool is_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '/' || c == '-';
}

bool is_token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '(' || c == ')' ||
           c == '-' || c == '.' || c == '@' || c == '_';
}

// The prompt-looking token at the end of a line ("sw1(config)#" out of
// "12:00 sw1(config)#"), with a leading run of digits and dots dropped; empty
// when the line does not end in '#', '%' or '>'.
std::string_view trailing_token(std::string_view line) {
    std::string_view s = strip_tail(line);
    if (!ends_with_any(s, "#%>")) return {};
    std::size_t end = s.size();
    std::size_t start = end - 1;
    while (start > 0 && is_token_char(s[start - 1])) --start;
    std::string_view token = s.substr(start, end - start);
    std::size_t first_letter = std::string_view::npos;
    for (std::size_t i = 0; i < token.size(); ++i) {
        char c = token[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            first_letter = i;
            break;
        }
        if (!((c >= '0' && c <= '9') || c == '.')) break;
    }
    if (first_letter != std::string_view::npos && first_letter > 0) token.remove_prefix(first_letter);
    return token;
}

bool is_pause_or_brace(std::string_view line) { return is_press_any_key_prompt(line) || is_brace_status_line(line); }


// One code point of valid UTF-8 at `i`; its length in `n`.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& n) {
    auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) { n = 1; return c; }
    if ((c & 0xE0) == 0xC0) { n = 2; return (static_cast<char32_t>(c & 0x1F) << 6) | b(1); }
    if ((c & 0xF0) == 0xE0) { n = 3; return (static_cast<char32_t>(c & 0x0F) << 12) | (b(1) << 6) | b(2); }
    n = 4;
    return (static_cast<char32_t>(c & 0x07) << 18) | (b(1) << 12) | (b(2) << 6) | b(3);
}

}  // namespace

std::string render_screen_text(std::string_view raw) {
    std::size_t settled_raw = 0, settled_screen = 0;
    return render_screen_text(raw, settled_raw, settled_screen);
}

std::string render_screen_text(std::string_view raw, std::size_t& settled_raw, std::size_t& settled_screen) {
    std::string valid;
    std::string_view in = raw;
    settled_raw = settled_screen = 0;
    const bool utf8 = json::is_valid_utf8(raw);
    if (!utf8) {
        valid = json::to_valid_utf8(raw);
        in = valid;
    }
    // The current line is kept as the text left of the cursor and, reversed,
    // the text from the cursor on: overwrites, backspaces and erase-line
    // then cost O(1), and a return to column 0 costs only the column, so a
    // device can never make this quadratic. Both halves hold UTF-8 (the
    // right one byte-reversed, so a character's lead byte comes last), and
    // finished lines go straight to the result.
    std::string out;
    out.reserve(in.size());
    std::string left, right;
    auto finish_line = [&](bool last) {
        out += left;
        out.append(right.rbegin(), right.rend());
        if (!last) out.push_back('\n');
        left.clear();
        right.clear();
    };
    auto to_column_zero = [&] {
        right.append(left.rbegin(), left.rend());
        left.clear();
    };
    auto pop_right = [&] {
        const unsigned char lead = static_cast<unsigned char>(right.back());
        const std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        right.erase(right.size() - std::min(len, right.size()));
    };
    auto write = [&](char32_t c) {
        if (!right.empty()) pop_right();
        append_utf8(left, c);
    };
    const std::size_t n = in.size();
    std::size_t i = 0;
    // Nothing before an LF that ends a line looks past it, so the text up
    // to there renders the same however the raw text goes on.
    auto settle = [&] {
        if (!utf8) return;
        settled_raw = i;
        settled_screen = out.size();
    };
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        if (c >= 0x80) {
            std::size_t len;
            const char32_t cp = decode_at(in, i, len);
            i += len;
            if (cp != 0xFFFD && !(cp >= 0x80 && cp <= 0x9F)) write(cp);
            continue;
        }
        switch (c) {
            case 0:
            case 7: ++i; break;
            case 8:
            case 127:
                if (!left.empty()) {
                    std::size_t k = left.size() - 1;
                    while (k > 0 && (static_cast<unsigned char>(left[k]) & 0xC0) == 0x80) --k;
                    left.erase(k);
                }
                ++i;
                break;
            case '\n':
                finish_line(false);
                ++i;
                settle();
                break;
            case '\r': {
                if (i + 1 < n && in[i + 1] == '\n') {
                    finish_line(false);
                    i += 2;
                    settle();
                    break;
                }
                std::size_t j = i;
                while (j < n && in[j] == '\r') ++j;
                if (j >= n) {
                    to_column_zero();
                    i = j;
                    break;
                }
                if (in[j] == '\0' || in[j] == '\n') {
                    finish_line(false);
                    i = j + 1;
                    if (in[j] == '\n') settle();
                    break;
                }
                std::size_t k = j;
                while (k < n && in[k] == ' ') ++k;
                const std::size_t spaces = k - j;
                // On a line still empty a CR only returns to column 0 (bash
                // sends one after turning bracketed paste off).
                if (spaces > 7 || (spaces > 0 && k == n) || (left.empty() && right.empty())) to_column_zero();
                else finish_line(false);
                i = j;
                break;
            }
            case 0x1B: {
                if (i + 1 >= n) {
                    ++i;
                    break;
                }
                const char next = in[i + 1];
                if (next == '[') {
                    std::size_t j = i + 2;
                    while (j < n && !(in[j] >= 0x40 && in[j] <= 0x7E)) ++j;
                    if (j < n && in[j] == 'K') {
                        std::string_view params = in.substr(i + 2, j - (i + 2));
                        if (params.empty() || params == "0" || params == "2") right.clear();
                    }
                    i = j < n ? j + 1 : n;
                } else if (next == ']') {
                    std::size_t j = i + 2;
                    while (j < n && in[j] != 7 && !(in[j] == 0x1B && j + 1 < n && in[j + 1] == '\\')) ++j;
                    if (j >= n) i = n;
                    else i = in[j] == 7 ? j + 1 : j + 2;
                } else {
                    std::size_t len;
                    (void)decode_at(in, i + 1, len);
                    i += 1 + len;
                }
                break;
            }
            default:
                write(c);
                ++i;
        }
    }
    finish_line(true);
    return out;
}

std::string last_nonblank_line(std::string_view text) { return std::string(last_nonblank_piece(text, false)); }

namespace {

std::optional<std::string> prompt_of_screen(std::string_view screen) {
    // Only the last two non-empty lines can matter.
    std::vector<std::string_view> lines;
    std::string_view rest = screen;
    while (lines.size() < 2) {
        std::string_view t = last_nonblank_piece(rest, false);
        if (t.empty()) break;
        lines.insert(lines.begin(), t);
        std::size_t lf = rest.rfind('\n', static_cast<std::size_t>(t.data() - rest.data()));
        if (lf == std::string_view::npos) break;
        rest = rest.substr(0, lf);
    }
    if (lines.empty()) return std::nullopt;
    auto judge = [](std::string_view line) -> std::optional<std::optional<std::string>> {
        if (looks_like_credential_prompt(line)) return std::optional<std::string>{};
        if (looks_like_device_prompt_line(line)) return std::optional<std::string>{std::string(line)};
        return std::nullopt;
    };
    std::string_view last = lines.back();
    if (auto verdict = judge(last)) return *verdict;
    if (is_brace_status_line(last) && lines.size() >= 2) {
        if (auto verdict = judge(lines[lines.size() - 2])) return *verdict;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> trailing_prompt(std::string_view raw) { return prompt_of_screen(render_screen_text(raw)); }

bool output_ends_at_prompt(std::string_view raw) { return trailing_prompt(raw).has_value(); }

bool at_input_prompt(std::string_view raw) {
    const std::string screen = render_screen_text(raw);  // rendered once for both tests
    if (prompt_of_screen(screen)) return true;
    std::string_view line = last_nonblank_piece(screen, false);
    return !line.empty() && !is_brace_status_line(line) && looks_like_credential_prompt(line);
}

bool looks_like_user_at_host_prompt(std::string_view line) {
    std::string_view t = trim(line);
    if (t.size() < 3 || t.size() > 160 || !ends_with_any(t, ">#%")) return false;
    std::string_view rest = t.substr(0, t.size() - 1);
    if (rest.empty() || contains(rest, ' ') || contains(rest, '(') || contains(rest, '{')) return false;
    return contains(rest, '@') || contains(rest, ":RE:");
}

bool looks_like_device_prompt_line(std::string_view line) {
    std::string_view t = trim(line);
    if (t.empty() || is_brace_status_line(t) || looks_like_credential_prompt(t)) return false;
    if (detect_device_prompt(t) || looks_like_user_at_host_prompt(t)) return true;
    if (t.size() > 80) return false;
    std::string l = lower(t);
    for (std::string_view w : {"login:", "password:", "username:", "more"})
        if (contains(l, w)) return false;
    if (contains(t, ';') || contains(t, '{') || contains(t, '}')) return false;
    if (!ends_with_any(t, "#$%>")) return false;
    std::string_view rest = t;
    while (!rest.empty() && std::string_view(">#%$").find(rest.back()) != std::string_view::npos) rest.remove_suffix(1);
    rest = trim(rest);
    return !rest.empty() && !contains(rest, ' ');
}

bool is_brace_status_line(std::string_view line) {
    std::string_view t = trim(line);
    return !t.empty() && t.front() == '{' && t.back() == '}' && t.size() <= 47 && !contains(t, ';') &&
           !contains(t, ' ');
}

bool is_more_prompt(std::string_view line) {
    std::string l = lower(line);
    if (contains(l, "--more--")) return true;
    return RE2::PartialMatch(l, pager_re());
}

bool is_press_any_key_prompt(std::string_view line) {
    std::string l = lower(trim(line));
    if (l.empty()) return false;
    std::string letters;
    for (char c : l)
        if (c >= 'a' && c <= 'z') letters.push_back(c);
    if (letters == "more" || letters == "pressanykey" || letters == "pressanykeytocontinue") return true;
    return contains(l, "press") && contains(l, "space") && (contains(l, "continue") || contains(l, "quit"));
}

bool ends_at_more_prompt(std::string_view raw) {
    std::string_view t = last_nonblank_piece(raw, true);
    return !t.empty() && is_more_prompt(t);
}

bool ends_at_pause_prompt(std::string_view output) {
    return is_press_any_key_prompt(lower(last_nonblank_line(output)));
}

std::optional<std::string> last_prompt_like_line(std::string_view output) {
    std::string_view rest = output;
    while (true) {
        std::string_view t = last_nonblank_piece(rest, false);
        if (t.empty()) return std::nullopt;
        if (ends_with_any(t, "#>") || contains(t, "(config")) return std::string(t);
        std::size_t lf = rest.rfind('\n', static_cast<std::size_t>(t.data() - rest.data()));
        if (lf == std::string_view::npos) return std::nullopt;
        rest = rest.substr(0, lf);
    }
}

bool in_config_mode(std::string_view output) {
    auto line = last_prompt_like_line(output);
    return line && contains(*line, "(config");
}

bool is_junos_shell_prompt(std::string_view line) {
    std::string_view t = trim(line);
    std::size_t brace = t.rfind('}');
    if (brace != std::string_view::npos) t = trim(t.substr(brace + 1));
    if (t.empty() || t.back() != '%') return false;
    return contains(t, '@') || t == "%";
}

bool last_line_is_device_prompt(std::string_view line) {
    std::string_view t = trim(line);
    if (t.empty() || is_more_prompt(t) || starts_with(t, "%")) return false;
    return detect_device_prompt(t).has_value();
}

bool is_press_return_banner(std::string_view text) { return contains(lower(text), "press return to get started"); }

bool is_channel_gone(std::string_view error) {
    std::string l = lower(trim(error));
    return l == "error" || contains(l, "not open") || contains(l, "closed") || contains(l, "connection reset") ||
           contains(l, "broken pipe");
}

std::vector<std::string> build_error_patterns(const std::vector<std::string>& caller_patterns, std::string_view vendor) {
    std::vector<std::string> out(kGenericErrors.begin(), kGenericErrors.end());
    auto add = [&](std::string_view p) {
        for (const auto& existing : out)
            if (ascii_iequals(existing, p)) return;
        out.emplace_back(p);
    };
    if (const VendorProfile* profile = vendor_profile(vendor))
        for (auto m : profile->error_markers) add(m);
    for (const auto& p : caller_patterns) {
        std::string_view t = trim(p);
        if (!t.empty()) add(t);
    }
    return out;
}

std::optional<std::string> find_error_line(std::string_view output, const std::vector<std::string>& patterns) {
    std::vector<std::string> lowered;
    lowered.reserve(patterns.size());
    for (const auto& p : patterns) lowered.push_back(lower(trim(p)));
    for (std::size_t start = 0; start <= output.size();) {
        std::size_t lf = output.find('\n', start);
        std::size_t end = lf == std::string_view::npos ? output.size() : lf;
        std::string_view line = trim(output.substr(start, end - start));
        start = end + 1;
        if (line.empty()) continue;
        std::string l = lower(line);
        for (const auto& p : lowered) {
            if (p.empty()) continue;
            bool hit;
            if (p == "error" || p == "invalid") {
                hit = l == p || starts_with(l, p + ":") || starts_with(l, "% " + p);
            } else {
                hit = starts_with(l, p);
            }
            if (hit) return std::string(line);
        }
    }
    return std::nullopt;
}

std::string apply_backspaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == 8 || c == 127) {
            if (out.empty() || out.back() == '\n') continue;
            // Remove one whole character, not one byte of it.
            std::size_t i = out.size() - 1;
            while (i > 0 && (static_cast<unsigned char>(out[i]) & 0xC0) == 0x80) --i;
            out.resize(i);
            continue;
        }
        out.push_back(c);
    }
    return out;
}

std::optional<DetectedPrompt> detect_device_prompt(std::string_view line) {
    std::string_view t = trim(line);
    if (t.empty()) return std::nullopt;
    std::string l = lower(t);

    if (l == "enter username>" || l == "enter selection>" || (starts_with(l, "rpc-") && ends_with(l, ">")) ||
        contains(l, "(y/n)"))
        return from_profile("baytech");
    if (t == "<" || contains(l, "tl1 login") || contains(l, "tl1 normal session")) return from_profile("tl1");
    if (t.size() > 2 && starts_with(t, "--{") && contains(t, "}--[") && ends_with(t, "--")) return from_profile("srlinux");
    {
        std::string_view u = t;
        if (starts_with(u, "*")) u.remove_prefix(1);
        bool nokia = starts_with(u, "[/") || (starts_with(u, "(") && contains(u, ")[/"));
        if (!nokia && (starts_with(u, "A:") || starts_with(u, "B:"))) {
            std::string_view rest = u.substr(2);
            nokia = !rest.empty() && !contains(rest, ' ') && ends_with_any(rest, "#>");
        }
        if (nokia) return from_profile("nokia");
    }
    {
        std::string_view s = t;
        while (!s.empty() && (s.back() == '#' || s.back() == '>')) s.remove_suffix(1);
        s = trim(s);
        if ((contains(s, "CPU0:") || contains(s, "RP/")) && ends_with_any(t, "#>")) return from_profile("ios-xr");
    }
    if (is_huawei_prompt(t)) return from_profile("huawei");
    if (is_fortinet_prompt(t)) return from_profile("fortinet");
    if (is_exos_prompt(t)) return from_profile("exos");
    if (is_voss_prompt(t)) return from_profile("voss");
    if (starts_with(t, "[")) {
        std::size_t close = t.find(']');
        if (close != std::string_view::npos && t.find('>', close + 1) != std::string_view::npos)
            return DetectedPrompt{"mikrotik", std::string(kMikrotikPattern)};
    }
    {
        std::string_view s = t;
        std::size_t brace = t.rfind('}');
        if (brace != std::string_view::npos) s = trim(t.substr(brace + 1));
        std::string_view h = s;
        if (ends_with_any(h, ">#$")) {
            h.remove_suffix(1);
        } else if (ends_with(h, "%")) {
            h.remove_suffix(1);
            h = trim_end(h);
        }
        bool ok = !h.empty() && !contains(h, ' ') && !contains(h, '(');
        if (ok) {
            std::size_t re = h.find(":RE:");
            if (re != std::string_view::npos) {
                for (char c : h.substr(re + 4))
                    if (c < '0' || c > '9') ok = false;
                h = trim(h.substr(0, re));
            }
        }
        if (ok && contains(h, '@') && !contains(h, ':')) return DetectedPrompt{"junos", junos_pattern(h)};
    }
    if (t == "%") return DetectedPrompt{"junos", std::string(kJunosBarePattern)};
    if (ends_with_any(t, ">#$")) {
        std::string_view u = t.substr(0, t.size() - 1);
        if (contains(u, '@') && contains(u, ':')) {
            std::string_view before = trim(u.substr(0, u.find(':')));
            if (!before.empty()) return DetectedPrompt{"linux", linux_pattern(before)};
        }
        if (!u.empty() && !contains(u, '@') && !contains(u, ' ') && !contains(u, '[')) {
            std::string_view host = trim(u.substr(0, u.find('(')));
            bool ok = !host.empty();
            for (char c : host)
                if (!is_host_char(c)) ok = false;
            if (ok) return DetectedPrompt{"cisco", cisco_pattern(host)};
        }
    }
    if (t == "#" || t == "$") return DetectedPrompt{"linux", std::string(kLinuxBarePattern)};
    return std::nullopt;
}

Result<PromptMatcher> build_prompt_matcher(std::string_view output, const std::optional<std::string>& prompt_override,
                                           const std::optional<std::string>& vendor) {
    const VendorProfile* profile = nullptr;
    if (vendor && !trim(*vendor).empty()) {
        profile = vendor_profile(*vendor);
        if (!profile)
            return make_error(fmt::format("Unknown vendor \"{}\". Valid names: {}.", *vendor, vendor_profile_names()));
    }
    std::string pattern;
    std::string name;
    if (prompt_override && !trim(*prompt_override).empty()) {
        pattern = *prompt_override;
        name = profile ? std::string(profile->name) : std::string();
    } else if (profile) {
        pattern = std::string(profile->prompt_pattern);
        name = std::string(profile->name);
    } else {
        auto banner = vendor_from_banner(output);
        if (auto detected = detect_device_prompt(last_nonblank_line(output))) {
            pattern = detected->pattern;
            name = banner ? *banner : detected->vendor;
        } else {
            pattern = std::string(kBroadPromptPattern);
            name = banner ? *banner : std::string();
        }
    }
    auto re = std::make_shared<RE2>(pattern, RE2::Quiet);
    if (!re->ok()) return make_error("Prompt pattern is not a valid regular expression: " + re->error());
    auto at_end = std::make_shared<RE2>("(?:" + pattern + ")\\z", RE2::Quiet);
    if (!at_end->ok()) at_end.reset();
    return PromptMatcher{std::move(re), std::move(name), std::move(at_end)};
}

bool prompt_matches_at_end(const PromptMatcher& m, std::string_view text) {
    std::string_view t = strip_tail(text);
    if (m.at_end) return RE2::PartialMatch(re2::StringPiece(t.data(), t.size()), *m.at_end);
    return match_ends_at_end(*m.pattern, t);
}

bool line_is_prompt(const PromptMatcher& m, std::string_view line) {
    if (prompt_matches_at_end(m, line)) return true;
    std::string_view lt = trim_start(line);
    std::size_t i = lt.find_first_of(">#");
    if (i != std::string_view::npos && i >= 1 && i <= 72 && !contains(lt.substr(0, i), ' '))
        return prompt_matches_at_end(m, lt.substr(0, i + 1)) || looks_like_user_at_host_prompt(line);
    return looks_like_user_at_host_prompt(line);
}

bool line_ends_with_prompt(const PromptMatcher& m, std::string_view line) {
    if (match_ends_at_end(*m.pattern, trim_end(line))) return true;
    std::string_view token = trailing_token(line);
    if (!token.empty() && (prompt_matches_at_end(m, token) || looks_like_user_at_host_prompt(token))) return true;
    return looks_like_user_at_host_prompt(trim(line));
}

bool echo_follows_prompt(std::string_view line, std::string_view command) {
    std::string_view cmd = trim(command);
    if (cmd.empty()) return false;
    std::string_view l = trim_end(line);
    std::size_t i = l.find_first_of(">#");
    if (i == std::string_view::npos) return false;
    return starts_with(trim_start(l.substr(i + 1)), cmd);
}

bool reply_reached_prompt(const PromptMatcher& m, std::string_view screen, std::string_view command) {
    // Views into the screen only: each dropped pause or status line costs
    // its own length, so a screen full of them stays linear.
    std::string_view text = strip_tail(screen);
    while (true) {
        std::string_view last = last_nonblank_piece(text, false);
        if (echo_follows_prompt(last, command)) return false;
        std::size_t nl = text.rfind('\n');
        std::string_view last_line = nl == std::string_view::npos ? text : text.substr(nl + 1);
        if (line_is_prompt(m, last) || prompt_matches_at_end(m, text)) return true;
        {
            std::string_view cut = last_line;
            while (!cut.empty() && (cut.back() == '-' || cut.back() == ' ')) cut.remove_suffix(1);
            // The cut line is a prefix of the last line, so the text up to it
            // is one piece of the screen.
            if (cut.size() != last_line.size() && contains(cut, '@') && ends_with_any(cut, ">#%") &&
                prompt_matches_at_end(m, text.substr(0, text.size() - (last_line.size() - cut.size()))))
                return true;
        }
        if (line_ends_with_prompt(m, last_line)) return true;
        if (nl == std::string_view::npos || !is_pause_or_brace(last_line)) return false;
        text = strip_tail(text.substr(0, nl));
    }
}

SplitReply split_reply_output(std::string_view screen, std::string_view command, const PromptMatcher& m) {
    // The kept lines are one stretch of the screen, [from, to): lines are
    // cut from its ends as views, and only the output is copied.
    const std::size_t n = screen.size();
    std::size_t from = 0, to = n;
    bool any = true;
    // The line ending at `end`; a CR before the LF that ends it is the break's.
    auto line_before = [&](std::size_t end, std::size_t& line_start) {
        std::size_t lf = end == 0 ? std::string_view::npos : screen.rfind('\n', end - 1);
        line_start = lf == std::string_view::npos ? 0 : lf + 1;
        std::string_view line = screen.substr(line_start, end - line_start);
        if (end < n && screen[end] == '\n' && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        return line;
    };
    auto drop_last = [&](std::size_t line_start) {
        if (line_start == 0) any = false;
        else to = line_start - 1;
    };
    while (any) {
        std::size_t ls;
        std::string_view t = trim(line_before(to, ls));
        if (!t.empty() && !is_pause_or_brace(t)) break;
        drop_last(ls);
    }
    SplitReply reply;
    if (any) {
        std::size_t ls;
        std::string_view last = line_before(to, ls);
        std::string_view stripped = strip_tail(last);
        std::size_t begin = 0;
        bool found = false;
        if (match_ends_at_end(*m.pattern, stripped, &begin)) {
            found = true;
        } else {
            std::string_view token = trailing_token(last);
            if (!token.empty() && (prompt_matches_at_end(m, token) || looks_like_user_at_host_prompt(token))) {
                begin = static_cast<std::size_t>(token.data() - last.data());
                stripped = last.substr(0, begin + token.size());
                found = true;
            }
        }
        if (found) {
            reply.prompt = std::string(trim(stripped.substr(begin)));
            std::string_view before = trim_end(last.substr(0, begin));
            if (before.empty()) drop_last(ls);
            else to = ls + before.size();
        }
    }
    std::string_view cmd = trim(command);
    if (any && !cmd.empty() && cmd != "!break") {
        std::size_t lf = screen.find('\n', from);
        std::size_t first_end = lf == std::string_view::npos || lf > to ? to : lf;
        std::string_view first = trim(screen.substr(from, first_end - from));
        bool drop = first == cmd;
        if (!drop && ends_with(first, cmd)) {
            std::string_view before = first.substr(0, first.size() - cmd.size());
            drop = (!before.empty() && before.back() == ' ') || ends_with_any(trim_end(before), "#>$:");
        }
        if (drop) {
            if (first_end >= to) any = false;
            else from = first_end + 1;
        }
    }
    if (any) {
        if (to > from && to < n && screen[to] == '\n' && screen[to - 1] == '\r') --to;
        std::string_view kept = screen.substr(from, to - from);
        reply.output.reserve(kept.size());
        for (std::size_t i = 0; i < kept.size(); ++i) {
            if (kept[i] == '\r' && i + 1 < kept.size() && kept[i + 1] == '\n') continue;
            reply.output.push_back(kept[i]);
        }
    }
    return reply;
}

bool only_echo_so_far(std::string_view screen, std::string_view command) {
    std::string_view cmd = trim(command);
    if (cmd.empty()) return false;
    bool seen = false;
    std::size_t start = 0;
    while (start <= screen.size()) {
        std::size_t lf = screen.find('\n', start);
        std::size_t end = lf == std::string_view::npos ? screen.size() : lf;
        std::string_view line = trim(screen.substr(start, end - start));
        start = end + 1;
        if (line.empty() || is_pause_or_brace(line)) continue;
        bool fits = echo_follows_prompt(line, cmd) || contains(line, cmd) || looks_like_user_at_host_prompt(line) ||
                    ends_with_any(line, ">#%");
        if (!fits) return false;
        if (contains(line, cmd)) seen = true;
    }
    return seen;
}

}  // namespace qv::exec
