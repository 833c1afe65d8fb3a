// Redaction of device text and scrubbing of typed secrets.
#include "runtime/logs/redaction.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"

namespace qv::runtime {

namespace {

constexpr std::size_t kMinExtraSecret = 4;  // "longer than 3 bytes"

// Keywords in the order that breaks ties between matches that end together.
constexpr std::array<std::string_view, 6> kKeywords = {
    "enable secret", "enable password", "password", "secret", "key", "community",
};
constexpr std::size_t kEnableSecret = 0;
constexpr std::size_t kFirstPlain = 2;  // keywords from here on are not "enable ..." ones

bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$';
}

std::size_t ifind(std::string_view hay, std::string_view needle) {
    if (needle.size() > hay.size()) return std::string_view::npos;
    for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && ascii_lower(hay[i + k]) == needle[k]) ++k;
        if (k == needle.size()) return i;
    }
    return std::string_view::npos;
}

std::string replace_all(std::string_view text, std::string_view what, std::string_view with) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(what, from)) != std::string_view::npos; from = at + what.size())
        out.append(text.substr(from, at - from)).append(with);
    out.append(text.substr(from));
    return out;
}

std::vector<std::string_view> words_of(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_ascii_space(s[i])) ++i;
        const std::size_t start = i;
        while (i < s.size() && !is_ascii_space(s[i])) ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

bool has_core(std::string_view word) {
    return std::any_of(word.begin(), word.end(), is_word_char);
}

// A lone digit before the value is the device's encoding type ("password 7
// 0822455D0A16", "password 0 plain"): the value is the word after it.
bool is_encoding_type(std::string_view word) { return word.size() == 1 && word[0] >= '0' && word[0] <= '9'; }

struct KeywordMatch {
    std::size_t start;
    std::size_t end;
    std::size_t index;
};

std::optional<KeywordMatch> keyword_match(std::string_view body) {
    std::vector<KeywordMatch> found;
    for (std::size_t k = 0; k < kKeywords.size(); ++k)
        if (auto at = ifind(body, kKeywords[k]); at != std::string_view::npos)
            found.push_back({at, at + kKeywords[k].size(), k});
    std::sort(found.begin(), found.end(),
              [](const KeywordMatch& a, const KeywordMatch& b) { return std::tie(a.end, a.index) < std::tie(b.end, b.index); });
    const std::size_t enable_secret = ifind(body, kKeywords[kEnableSecret]);
    for (const auto& m : found) {
        if (m.index >= kFirstPlain && enable_secret != std::string_view::npos && enable_secret < m.start) continue;
        return m;
    }
    return std::nullopt;
}

void redact_line(std::string_view line, std::string& out) {
    // The line ending stays as it came.
    std::string_view body = line;
    std::string_view ending;
    if (!body.empty() && body.back() == '\n') {
        const std::size_t cut = body.size() >= 2 && body[body.size() - 2] == '\r' ? 2 : 1;
        ending = body.substr(body.size() - cut);
        body.remove_suffix(cut);
    }
    const auto m = keyword_match(body);
    if (!m) {
        out.append(line);
        return;
    }
    std::string_view value = body.substr(m->end);
    while (!value.empty() && is_ascii_space(value.front())) value.remove_prefix(1);
    auto words = words_of(value);
    if (value.empty() || value.front() == '<' || words.empty() || !has_core(words.front())) {
        out.append(line);
        return;
    }
    std::size_t hidden = 1;
    if (is_encoding_type(words.front()) && words.size() >= 2) hidden = 2;
    out.append(body.substr(0, m->end)).append(" ").append(kRedactedMask);
    for (std::size_t i = hidden; i < words.size(); ++i) out.append(" ").append(words[i]);
    out.append(ending);
}

bool is_hash_kind(char c) { return c == '1' || c == '5' || c == '6' || c == '8' || c == '9'; }

std::string mask_crypt_hashes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '$' && i + 2 < text.size() && is_hash_kind(text[i + 1]) && text[i + 2] == '$') {
            std::size_t j = i + 3;
            while (j < text.size() && !is_ascii_space(text[j]) && text[j] != '"') ++j;
            if (j - (i + 3) > 2) {
                out.append(kRedactedMask);
                i = j;
                continue;
            }
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

void redact_values(json::Value& v) {
    if (v.is_object()) {
        for (auto& [key, member] : json::members(v)) {
            if (member.is_string() && (key == "text" || key == "message" || key == "output"))
                member = redact_text(member.get_ref<const std::string&>());
            else
                redact_values(member);
        }
    } else if (v.is_array()) {
        for (auto& item : v) redact_values(item);
    }
}

}  // namespace

std::string redact_text(std::string_view text, std::span<const std::string> extra_secrets) {
    std::string masked(text);
    for (const auto& secret : extra_secrets)
        if (secret.size() >= kMinExtraSecret) masked = replace_all(masked, secret, kRedactedMask);
    std::string lines;
    lines.reserve(masked.size());
    std::string_view rest = masked;
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        const std::size_t len = nl == std::string_view::npos ? rest.size() : nl + 1;
        redact_line(rest.substr(0, len), lines);
        rest.remove_prefix(len);
    }
    return mask_crypt_hashes(lines);
}

std::string redact_json(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return redact_text(text);
    json::Value v = std::move(*parsed);
    redact_values(v);
    return json::dump(v);
}

std::string scrub_secret(std::string_view chunk, std::string_view secret) {
    if (secret.empty()) return std::string(chunk);
    return replace_all(chunk, secret, "");
}

}  // namespace qv::runtime
