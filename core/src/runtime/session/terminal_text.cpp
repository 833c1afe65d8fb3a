// Terminal traffic to plain text, terminal types, serial device paths.
#include "runtime/session/terminal_text.hpp"

#include <array>
#include <cctype>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/text.hpp"
#include "exec/login_prompts.hpp"
#include "runtime/session/session_texts.hpp"

namespace qv::runtime {

namespace {

constexpr char ESC = 27;
constexpr char BEL = 7;

// A sequence still open after this many bytes is no sequence: its ESC is
// dropped and the rest read as text, so what is held stays bounded.
constexpr std::size_t kEscapeHeldMax = 4096;

// End of the escape sequence starting at `i` (one past its last byte), or
// npos when the buffer ends before the sequence does.
std::size_t escape_end(std::string_view b, std::size_t i) {
    if (i + 1 >= b.size()) return std::string_view::npos;
    const char kind = b[i + 1];
    const auto open = [&] { return b.size() - i > kEscapeHeldMax ? i + 2 : std::string_view::npos; };
    // Control strings (OSC titles, DCS, APC, PM, SOS) end at BEL or ST.
    if (kind == ']' || kind == 'P' || kind == '_' || kind == '^' || kind == 'X') {
        for (std::size_t j = i + 2; j < b.size(); ++j) {
            if (b[j] == BEL) return j + 1;
            if (b[j] == ESC && j + 1 < b.size() && b[j + 1] == '\\') return j + 2;
        }
        return open();
    }
    if (kind == '[') {
        for (std::size_t j = i + 2; j < b.size(); ++j) {
            const auto c = static_cast<unsigned char>(b[j]);
            if (c >= 64 && c <= 126) return j + 1;
        }
        return open();
    }
    // Intermediate bytes (the "(" of ESC ( B, which picks a character set)
    // take the final byte after them.
    if (kind >= 0x20 && kind <= 0x2F) {
        for (std::size_t j = i + 2; j < b.size(); ++j) {
            const auto c = static_cast<unsigned char>(b[j]);
            if (c < 0x20) return j;  // a control byte cuts it short and still acts
            if (c > 0x2F) return j + 1;
        }
        return open();
    }
    return i + 2;
}

}  // namespace

std::string terminal_cleaner_push(TerminalCleaner& cleaner, std::string_view chunk) {
    std::string work;
    work.reserve(1 + cleaner.held.size() + chunk.size());
    if (cleaner.held_cr) work.push_back('\r');
    work += cleaner.held;
    work += chunk;
    cleaner.held_cr = false;
    cleaner.held.clear();

    const std::string_view b = work;
    std::string out;
    out.reserve(b.size());
    std::size_t i = 0;
    while (i < b.size()) {
        const char c = b[i];
        if (c == '\0') {
            ++i;
        } else if (c == ESC) {
            const std::size_t end = escape_end(b, i);
            if (end == std::string_view::npos) {
                cleaner.held.assign(b.substr(i));
                break;
            }
            i = end;
        } else if (c == '\r') {
            while (i < b.size() && b[i] == '\r') ++i;
            if (i == b.size()) {
                cleaner.held_cr = true;
                break;
            }
            out.push_back('\n');
            if (b[i] == '\n') ++i;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

std::string terminal_cleaner_finish(TerminalCleaner& cleaner) {
    std::string out = cleaner.held_cr ? std::string("\n") : std::string();
    cleaner.held_cr = false;
    cleaner.held.clear();
    return out;
}

std::string terminal_clean_bytes(std::string_view bytes) {
    TerminalCleaner c;
    std::string out = terminal_cleaner_push(c, bytes);
    out += terminal_cleaner_finish(c);
    return out;
}

std::string terminal_output_text(std::string_view bytes) {
    return json::to_valid_utf8(terminal_clean_bytes(bytes));
}

bool screen_at_password_prompt(std::string_view screen) {
    auto p = exec::trailing_login_prompt(screen);
    return p && *p == "Password:";
}

std::string secret_input_label(std::size_t bytes) {
    return fmt::format("[secret input, {} bytes]", bytes);
}

Result<std::optional<std::string>> parse_terminal_type(std::string_view text) {
    const std::string t = ascii_lower(trim_unicode(text));
    if (t.empty()) return std::optional<std::string>{};
    if (t == "xterm-256color" || t == "xterm") return std::optional<std::string>{"xterm-256color"};
    if (t == "vt100" || t == "vt220" || t == "ansi") return std::optional<std::string>{t};
    return make_error(texts::unknown_terminal_type(t));
}

Result<std::string> default_terminal_type(std::string_view profile_type, std::string_view settings_type) {
    const std::string_view chosen = trim_unicode(profile_type).empty() ? settings_type : profile_type;
    auto parsed = parse_terminal_type(chosen);
    if (!parsed) return parsed.take_error();
    return parsed->value_or("xterm-256color");
}

bool serial_device_path_rule(std::string_view target) {
    const std::string_view t = trim_unicode(target);
    if (t.size() > 3 && (t[0] == 'C' || t[0] == 'c') && (t[1] == 'O' || t[1] == 'o') && (t[2] == 'M' || t[2] == 'm')) {
        bool digits = true;
        for (char c : t.substr(3)) digits = digits && std::isdigit(static_cast<unsigned char>(c));
        if (digits) return true;
    }
    for (std::string_view prefix : {std::string_view("/dev/tty"), std::string_view("/dev/serial/"), std::string_view("/dev/cu.")})
        if (t.substr(0, prefix.size()) == prefix) return true;
    return false;
}

}  // namespace qv::runtime
