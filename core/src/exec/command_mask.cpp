// The secret-word rule of command masking.
#include "exec/command_mask.hpp"
#include "base/text.hpp"

#include <array>
#include <vector>

namespace qv::exec {

namespace {

constexpr std::string_view kBullets = "\u2022\u2022\u2022\u2022";

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_secret_word(std::string_view w) {
    while (!w.empty() && !is_alnum(w.front())) w.remove_prefix(1);
    while (!w.empty() && !is_alnum(w.back())) w.remove_suffix(1);
    const std::string lower = ascii_lower(w);
    static constexpr std::array<std::string_view, 5> kWords = {"key", "secret", "password", "community",
                                                               "passphrase"};
    for (auto k : kWords)
        if (lower == k) return true;
    return false;
}

// "password 0 Cisco123", "secret 5 $1$…", "key encrypted …": the word after
// the secret word only names how the secret is written, and the secret
// itself is the word after that.
bool is_encryption_type(std::string_view w) {
    if (w.size() == 1 && (w[0] == '0' || (w[0] >= '5' && w[0] <= '9'))) return true;
    const std::string lower = ascii_lower(w);
    static constexpr std::array<std::string_view, 7> kTypes = {"encrypted", "cipher", "hash", "plain",
                                                               "plaintext", "sha256", "md5"};
    for (auto t : kTypes)
        if (lower == t) return true;
    return false;
}

}  // namespace

std::string mask_command_secrets(std::string_view line) {
    std::vector<std::string_view> words;
    for (std::size_t i = 0; i < line.size();) {
        while (i < line.size() && is_ascii_space(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !is_ascii_space(line[i])) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    std::string out;
    int mask_next = 0;  // words still to mask
    bool after_secret_word = false;
    for (auto w : words) {
        if (!out.empty()) out.push_back(' ');
        if (mask_next > 0) {
            const bool type_word = after_secret_word && is_encryption_type(w);
            out.append(kBullets);
            after_secret_word = false;
            mask_next = type_word ? 1 : mask_next - 1;
            continue;
        }
        out.append(w);
        if (is_secret_word(w)) {
            mask_next = 1;
            after_secret_word = true;
        }
    }
    return out;
}

std::string mask_command_line(std::string_view text) {
    std::string out;
    bool any = false;
    for (std::size_t from = 0; from < text.size();) {
        std::size_t next = text.find('\n', from);
        next = next == std::string_view::npos ? text.size() : next + 1;
        const std::string_view piece = text.substr(from, next - from);
        std::size_t end = piece.size();
        while (end > 0 && (piece[end - 1] == '\r' || piece[end - 1] == '\n')) --end;
        std::string masked = mask_command_secrets(piece.substr(0, end));
        if (masked.find(kBullets) != std::string::npos) {
            any = true;
            out += masked;
            out += piece.substr(end);
        } else {
            out += piece;
        }
        from = next;
    }
    return any ? out : std::string(text);
}

}  // namespace qv::exec
