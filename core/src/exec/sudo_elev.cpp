// Sudo prompts, refusals and command words.
#include "exec/sudo_elev.hpp"
#include "base/wipe.hpp"

#include <re2/re2.h>

#include <cstdlib>

#include "exec/device_text.hpp"

namespace qv::exec {

namespace {

const RE2& compiled_or_die(const char* pattern, const char* name) {
    // Fixed patterns: one that does not compile is a broken build.
    auto* re = new RE2(pattern, RE2::Quiet);
    if (!re->ok()) {
        std::fprintf(stderr, "internal error: the %s pattern does not compile: %s\n", name, re->error().c_str());
        std::abort();
    }
    return *re;
}

bool is_prompt_piece(std::string_view piece) {
    static const RE2& sudo_re = compiled_or_die(R"(^\[sudo\] password for .*:\s*$)", "sudo prompt");
    static const RE2& pw_re = compiled_or_die(R"(^[Pp]assword:\s*$)", "password prompt");
    const re2::StringPiece p(piece.data(), piece.size());
    return RE2::PartialMatch(p, sudo_re) || RE2::PartialMatch(p, pw_re);
}

}  // namespace

bool is_sudo_prompt_line(std::string_view piece) { return is_prompt_piece(piece); }

namespace {

std::size_t prompt_lines(std::string_view screen) {
    std::size_t n = 0;
    for (std::string_view piece : split_cr_lf(screen))
        if (is_prompt_piece(piece)) ++n;
    return n;
}

// One code point at `i`; its byte length in `n` (1 for a broken sequence).
char32_t decode(std::string_view s, std::size_t i, std::size_t& n) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    const std::size_t rem = s.size() - i;
    const auto cont = [&](std::size_t k) { return k < rem && (b(k) & 0xC0) == 0x80; };
    if (c < 0x80) { n = 1; return c; }
    if ((c & 0xE0) == 0xC0 && cont(1)) { n = 2; return ((c & 0x1F) << 6) | (b(1) & 0x3F); }
    if ((c & 0xF0) == 0xE0 && cont(1) && cont(2)) {
        n = 3;
        return ((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    }
    if ((c & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
        n = 4;
        return ((c & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
    n = 1;
    return 0xFFFD;
}

bool white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = 0;
        if (decode(s, i, n) == 0xFFFD && !(n == 3 && s.substr(i, 3) == "\xEF\xBF\xBD")) return false;
        i += n;
    }
    return true;
}

bool is_assignment(std::string_view w) {
    if (w.empty() || w[0] == '-') return false;
    const std::size_t eq = w.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    for (char c : w.substr(0, eq))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

bool option_takes_value(std::string_view name) {
    static constexpr std::string_view kNames[] = {"-u",       "-g",      "-p",      "-C",      "-D",
                                                  "-h",       "-U",      "--user",  "--host",  "--role",
                                                  "--type",   "--group", "--chdir", "--prompt", "--close-from"};
    for (auto n : kNames)
        if (n == name) return true;
    return false;
}

}  // namespace

void wipe_text(std::string& s) {
    if (!s.empty()) wipe_memory(s.data(), s.size());
    s.clear();
}

SudoPromptWatch::~SudoPromptWatch() { wipe_text(password); }
SudoType::~SudoType() { wipe_text(bytes); }

ElevationResult sudo_elevation_result(std::string result, bool prompted, bool nopasswd) {
    ElevationResult e;
    e.used = true;
    e.method = "sudo";
    e.prompted = prompted;
    e.nopasswd = nopasswd;
    e.result = std::move(result);
    return e;
}

SudoStep detect_sudo_prompt(SudoPromptWatch& watch, std::string_view screen, std::chrono::nanoseconds since_start) {
    const std::size_t prompts = prompt_lines(screen);
    if (watch.typed) {
        const std::string l = lower(screen);
        // A right password is no permission: sudo may refuse only after it.
        if (contains(l, "not in the sudoers") || contains(l, "is not allowed to"))
            return SudoOutcome{sudo_elevation_result("denied", true, watch.nopasswd), kSudoDenied};
        if (contains(l, "sorry, try again") || contains(l, "incorrect password attempt") || prompts >= 2)
            return SudoOutcome{sudo_elevation_result("bad_password", true, watch.nopasswd), kSudoBadPassword};
        return SudoKeepWaiting{};
    }
    if (prompts > 0) {
        watch.prompted = true;
        if (!watch.password.empty()) {
            SudoType t;
            t.bytes = watch.password + "\r";
            wipe_text(watch.password);
            watch.typed = true;
            return t;
        }
        return SudoOutcome{sudo_elevation_result("password_required", true, watch.nopasswd), kSudoPasswordRequired};
    }
    if (watch.nopasswd || watch.timeout.count() == 0 || since_start < watch.timeout) return SudoKeepWaiting{};
    return SudoOutcome{sudo_elevation_result("timeout", watch.prompted, watch.nopasswd), kSudoTimeout};
}

bool sudo_needs_password(std::string_view output) {
    const std::string l = lower(output);
    return contains(l, "password is required") || contains(l, "a terminal is required") || contains(l, "no tty present") ||
           contains(l, "no askpass") || contains(l, "must have a tty");
}

SudoProbe sudo_was_refused(std::string_view output) {
    const std::string l = lower(output);
    if (contains(l, "not in the sudoers") || contains(l, "is not allowed") || contains(l, "not permitted") ||
        contains(l, "sorry, user"))
        return SudoProbe::Refused;
    return sudo_needs_password(output) ? SudoProbe::NeedsPassword : SudoProbe::Works;
}

std::vector<std::string> split_command_words(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    char quote = 0;
    for (std::size_t i = 0; i < line.size();) {
        std::size_t n = 0;
        const char32_t c = decode(line, i, n);
        const std::string_view bytes = line.substr(i, n);
        i += n;
        if (quote != 0) {
            if (c == static_cast<unsigned char>(quote)) quote = 0;
            else word += bytes;
        } else if (white_space(c)) {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else if (c == '\'' || c == '"') {
            quote = static_cast<char>(c);
        } else {
            word += bytes;
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

bool command_uses_sudo(std::string_view line) {
    const std::vector<std::string> words = split_command_words(line);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "env" || is_assignment(w)) continue;
        if (w[0] == '-') {
            const std::size_t eq = w.find('=');
            if (eq == std::string::npos && option_takes_value(w) && i + 1 < words.size() && words[i + 1][0] != '-')
                ++i;
            continue;
        }
        const std::size_t cut = w.find_last_of("/\\");
        return (cut == std::string::npos ? std::string_view(w) : std::string_view(w).substr(cut + 1)) == "sudo";
    }
    return false;
}

bool sudo_is_non_interactive(std::string_view line) {
    if (!command_uses_sudo(line)) return false;
    for (const auto& w : split_command_words(line))
        if (w == "-n" || w == "--non-interactive") return true;
    return false;
}

namespace {

std::string replace_secret(std::string_view text, std::string_view secret, std::string_view with) {
    if (secret.empty() || !valid_utf8(secret)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(secret, from)) != std::string_view::npos; from = at + secret.size()) {
        out.append(text.substr(from, at - from));
        out.append(with);
    }
    out.append(text.substr(from));
    return out;
}

}  // namespace

std::string scrub_secret(std::string_view text, std::string_view secret) { return replace_secret(text, secret, ""); }

std::string mask_secret(std::string_view text, std::string_view secret) {
    return replace_secret(text, secret, "<redacted>");
}

Result<ElevateMode> parse_elevate_mode(std::string_view text) {
    const std::string mode = lower(trim(text));
    if (mode.empty() || mode == "auto") return ElevateMode::Auto;
    if (mode == "off") return ElevateMode::Off;
    return make_error("--elevate " + std::string(text) + " must be auto or off.");
}

}  // namespace qv::exec
