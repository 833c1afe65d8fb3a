// Redaction of device text and scrubbing of typed secrets.
#include "runtime/logs/redaction.hpp"

#include <algorithm>
#include <iterator>
#include <optional>

#include "base/json.hpp"
#include "base/text.hpp"

namespace qv::runtime {

namespace {

constexpr std::size_t kMinExtraSecret = 4;  // "longer than 3 bytes"

// Words whose value follows them. At one place the longest wins ("enable
// secret" before "secret"); a word inside a longer one is none of these
// ("password-encryption", "monkey"), except the compounds named here.
constexpr std::string_view kKeywords[] = {
    "enable secret",      "enable password", "encrypted-password", "authentication-key", "pre-shared-key",
    "key-string",         "password",        "passwd",             "secret",             "community",
    "key",                "psk",
};

// The encryption type a device writes before a value ("password 7 0822…",
// "secret sha512 $6$…", "set password ENC …", "key 1 md5 …"): the value is
// the word after them, and they stay.
constexpr std::string_view kTypeWords[] = {
    "sha512", "sha256", "md5", "enc", "encrypted", "hashed", "hidden", "cleartext",
    "plaintext", "clear", "unencrypted", "ascii-text", "hex", "hexadecimal",
};

// Words that follow a secret word in sentences (the program's own and the
// device's: "password prompt", "Password for admin:", "key chain NAME",
// "the key file", "key exchange algorithm"), never a value.
constexpr std::string_view kProseWords[] = {
    "prompt", "prompts", "for", "is", "are", "was", "were", "be", "been", "and", "or", "not", "no", "the", "a",
    "an", "to", "of", "on", "in", "at", "by", "with", "from", "if", "as", "than", "when", "only", "instead",
    "required", "incorrect", "invalid", "expired", "changed", "updated", "accepted", "rejected", "failed",
    "again", "must", "may", "will", "can", "cannot", "has", "have", "had", "does", "did", "should", "please",
    "field", "policy", "length", "mismatch", "authentication", "successfully", "unchanged", "chain", "generate",
    "zeroize", "fingerprint", "fingerprints", "type", "that", "file", "files", "name", "names", "order",
    "algorithm", "algorithms", "exchange", "derivation", "header", "data", "library", "armour", "input",
    "attempt", "attempts", "path", "service", "exits", "needs", "uses", "pair", "format", "size", "store",
    "agent", "dropped", "used", "given", "here", "there",
};

// Words before a secret word that make it a noun of a sentence ("the key",
// "your password", "host key", "this run's key"), not a keyword with its
// value. "a" is none of them: "username a password cisco" names a user "a".
constexpr std::string_view kDeterminers[] = {
    "the", "your", "this", "that", "its", "their", "our", "my", "any", "each", "every", "which", "no", "another", "other", "public", "private", "host", "new", "different", "same", "wrong", "stored", "saved",
};

bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$';
}
bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

bool iequals_at(std::string_view hay, std::size_t at, std::string_view needle) {
    if (at + needle.size() > hay.size()) return false;
    for (std::size_t k = 0; k < needle.size(); ++k)
        if (ascii_lower(hay[at + k]) != needle[k]) return false;
    return true;
}

std::string replace_all(std::string_view text, std::string_view what, std::string_view with) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(what, from)) != std::string_view::npos; from = at + what.size())
        out.append(text.substr(from, at - from)).append(with);
    out.append(text.substr(from));
    return out;
}

bool has_core(std::string_view word) {
    return std::any_of(word.begin(), word.end(), is_word_char);
}

// `word` without the punctuation around it, lower-cased.
std::string bare_lower(std::string_view word) {
    while (!word.empty() && !is_word_char(word.front())) word.remove_prefix(1);
    while (!word.empty() && !is_word_char(word.back())) word.remove_suffix(1);
    return ascii_lower(word);
}

template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view word) {
    return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

bool is_type_word(std::string_view word) {
    const std::string w = bare_lower(word);
    if (w.empty()) return false;
    if (w.size() <= 2 && std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
    return listed(kTypeWords, w);
}

bool plain_letters(std::string_view word) {
    return !word.empty() &&
           std::all_of(word.begin(), word.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// The word before `at` names the secret word as a noun of a sentence.
bool after_determiner(std::string_view body, std::size_t at) {
    std::size_t e = at;
    while (e > 0 && body[e - 1] == ' ') --e;
    if (e == at) return false;  // joined to what stands before it ("re-key", "wpa2-pre-shared-key")
    std::size_t b = e;
    while (b > 0 && body[b - 1] != ' ' && body[b - 1] != '\t') --b;
    std::string word = ascii_lower(body.substr(b, e - b));
    if (word.size() > 2 && word.compare(word.size() - 2, 2, "'s") == 0) return true;  // "this run's key"
    return listed(kDeterminers, word);
}

// The secret word that starts at `at` as a word of its own, if any.
std::optional<std::size_t> keyword_at(std::string_view body, std::size_t at) {
    if (at > 0 && is_name_char(body[at - 1])) return std::nullopt;
    if (at > 0 && body[at - 1] == '-' && at >= 3 && ascii_lower(body.substr(at - 3, 3)) == "re-") return std::nullopt;
    for (const auto k : kKeywords) {
        if (!iequals_at(body, at, k)) continue;
        const std::size_t end = at + k.size();
        if (end < body.size() && (is_name_char(body[end]) || body[end] == '-')) continue;
        return k.size();
    }
    return std::nullopt;
}

std::size_t skip_spaces(std::string_view s, std::size_t i) {
    while (i < s.size() && is_ascii_space(s[i])) ++i;
    return i;
}
std::size_t word_end(std::string_view s, std::size_t i) {
    while (i < s.size() && !is_ascii_space(s[i])) ++i;
    return i;
}

// Where the value after the keyword ending at `end` starts and ends: past
// white space, one ":" or "=" (not part of the value) and the encryption
// type words. None when what follows is no value: nothing, a mask
// already, punctuation only, another secret word or a word of a sentence.
std::optional<std::pair<std::size_t, std::size_t>> value_after(std::string_view body, std::size_t end) {
    std::size_t i = skip_spaces(body, end);
    if (i < body.size() && (body[i] == ':' || body[i] == '=')) i = skip_spaces(body, i + 1);
    for (int types = 0; types < 2; ++types) {
        const std::size_t e = word_end(body, i);
        if (e == i || !is_type_word(body.substr(i, e - i))) break;
        const std::size_t next = skip_spaces(body, e);
        if (next >= body.size()) break;  // a lone number is the word's own (a key's id), not a type
        i = next;
    }
    const std::size_t e = word_end(body, i);
    if (e == i) return std::nullopt;
    const std::string_view word = body.substr(i, e - i);
    if (word.front() == '<' || !has_core(word)) return std::nullopt;
    if (keyword_at(body, i)) return std::nullopt;
    if (listed(kProseWords, bare_lower(word))) return std::nullopt;
    // A plain word that ends a sentence or a clause ("… password prompt.",
    // "[secret input, 9 bytes]") is prose, not a value.
    const char last = word.back();
    if ((last == '.' || last == ',' || last == ';' || last == '?' || last == '!') &&
        std::all_of(word.begin(), word.end() - 1, [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }))
        return std::nullopt;
    return std::pair{i, e};
}

// `user:password` pairs on a line that feeds them to chpasswd.
void mask_chpasswd_pairs(std::string_view body, std::string& out) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < body.size();) {
        i = skip_spaces(body, i);
        const std::size_t e = word_end(body, i);
        const std::string_view word = body.substr(i, e - i);
        const std::size_t colon = word.find(':');
        if (colon != std::string_view::npos && colon > 0 && colon + 1 < word.size()) {
            std::size_t vend = word.size();
            while (vend > colon + 1 && (word[vend - 1] == '\'' || word[vend - 1] == '"')) --vend;
            if (vend > colon + 1) {
                out.append(body.substr(from, i + colon + 1 - from)).append(kRedactedMask);
                from = i + vend;
            }
        }
        i = e;
    }
    out.append(body.substr(from));
}

bool mentions_chpasswd(std::string_view body) {
    for (std::size_t at = body.find("chpasswd"); at != std::string_view::npos; at = body.find("chpasswd", at + 1)) {
        const bool before = at == 0 || !is_name_char(body[at - 1]);
        const bool after = at + 8 >= body.size() || !is_name_char(body[at + 8]);
        if (before && after) return true;
    }
    return false;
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
    if (mentions_chpasswd(body)) {
        mask_chpasswd_pairs(body, out);
        out.append(ending);
        return;
    }
    // Every secret word in turn, left to right; each masks the one value
    // after it, and everything else stays as it was.
    std::size_t copied = 0;
    for (std::size_t at = 0; at < body.size();) {
        const auto len = keyword_at(body, at);
        if (!len) {
            ++at;
            continue;
        }
        auto value = value_after(body, at + *len);
        // "the key name", "a changed key exits": a plain word after a secret
        // word that a sentence names is prose; one with digits or signs in it
        // is still masked.
        if (value && after_determiner(body, at) && plain_letters(body.substr(value->first, value->second - value->first)))
            value.reset();
        if (!value) {
            at += *len;
            continue;
        }
        out.append(body.substr(copied, value->first - copied)).append(kRedactedMask);
        copied = at = value->second;
    }
    out.append(body.substr(copied)).append(ending);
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
