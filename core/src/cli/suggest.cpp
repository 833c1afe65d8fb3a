// Command suggestions and examples.
#include "cli/suggest.hpp"

#include <algorithm>
#include <array>
#include <cwctype>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <locale.h>

#include "cli/messages.hpp"
#include "base/text.hpp"

namespace qv::cli {

namespace {

// The order decides ties.
constexpr std::array<std::string_view, 26> kCandidates = {
    "connect", "run",      "exec",     "paste",        "break",       "check",     "scan",
    "ping",    "trace",    "ports",    "headless",     "fleet",       "backup",    "diff",
    "mcp",     "examples", "import",   "sftp",         "scp",         "ostrovane", "update-check",
    "completions", "inventory", "credential", "change", "keygen",
};

constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kExamples = {{
    {"exec", "quivenly exec --host 192.0.2.10 --user lab --trust-host-key --cmd 'show version'"},
    {"diff", "quivenly diff earlier.txt later.txt"},
    {"scan", "quivenly scan --host 192.0.2.10 --ports 22,23"},
    {"ping", "quivenly ping --host 192.0.2.10"},
    {"paste", "quivenly paste --host 192.0.2.10 --user lab --trust-host-key --file config.txt"},
    {"fleet", "quivenly fleet --inventory inventory.yaml --cmd 'show version'"},
    {"trace", "quivenly trace --host 192.0.2.10"},
    {"backup", "quivenly backup --host router1 --file running.txt"},
    {"keygen", "quivenly keygen --type ed25519"},
    {"connect", "quivenly connect --host 192.0.2.10 --user lab --trust-host-key"},
}};

constexpr std::string_view kExamplesText =
    "quivenly exec --host 192.0.2.10 --user lab --trust-host-key --output json --cmd 'show version'\n"
    "quivenly connect --protocol telnet --host 192.0.2.10 --port 23\n"
    "quivenly fleet --inventory inventory.yaml --cmd 'show version' --output json\n"
    "quivenly backup --host router1 --file running.txt\n"
    "quivenly diff earlier.txt later.txt\n"
    "quivenly --headless\n"
    "Set QUIVENLY_JSON=1, QUIVENLY_QUIET=1, QUIVENLY_TIMEOUT=8, or QUIVENLY_LOG=session.log instead of the "
    "matching flags.";

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes UTF-8; an invalid byte stands for itself as one unit (tagged above
// the Unicode range so it never equals a real character).
std::vector<char32_t> decode(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = len != 0 && i + len <= s.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
                   cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) {
            ok = false;
        }
        if (!ok) {
            out.push_back(0x80000000u | b);
            ++i;
        } else {
            out.push_back(cp);
            i += len;
        }
    }
    return out;
}

void encode(char32_t cp, std::string& out) {
    if (cp & 0x80000000u) {
        out += static_cast<char>(cp & 0xFF);
    } else {
        append_utf8(out, cp);
    }
}

locale_t utf8_ctype() {
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

}  // namespace

std::string_view example_for_command(std::string_view word) {
    for (const auto& [w, ex] : kExamples) {
        if (w == word) return ex;
    }
    return "quivenly --help";
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
    const auto x = decode(a);
    const auto y = decode(b);
    std::vector<std::size_t> row(y.size() + 1);
    for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= x.size(); ++i) {
        std::size_t diag = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= y.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j - 1] + 1, up + 1, diag + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[y.size()];
}

std::string unicode_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const locale_t loc = utf8_ctype();
    for (char32_t cp : decode(text)) {
        if (cp == 0x130) {
            // Capital I with dot above is the one character whose full lower
            // case is two scalars: "i" and a combining dot above.
            out += "i\xCC\x87";
            continue;
        }
        if (cp < 0x80) {
            cp = (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
        } else if (!(cp & 0x80000000u) && loc != static_cast<locale_t>(nullptr)) {
            cp = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
        }
        encode(cp, out);
    }
    return out;
}

std::optional<std::string_view> suggest_command(std::string_view word) {
    const std::string lowered = unicode_lower(word);
    std::optional<std::string_view> best;
    std::size_t best_distance = 0;
    for (std::string_view c : kCandidates) {
        const std::size_t d = edit_distance(lowered, c);
        // A candidate typed exactly (scp, which is no command word) gets no
        // suggestion at all, not the nearest other candidate.
        if (d == 0) return std::nullopt;
        if (d > 2) continue;
        if (!best || d < best_distance) {
            best = c;
            best_distance = d;
        }
    }
    return best;
}

std::string unknown_command_message(std::string_view word) {
    if (const auto s = suggest_command(word)) {
        return fmt::format(fmt::runtime(msg::kUnknownCommandSuggest), word, *s, example_for_command(*s));
    }
    return fmt::format(fmt::runtime(msg::kUnknownCommand), word);
}

std::string_view examples_text() { return kExamplesText; }

}  // namespace qv::cli
