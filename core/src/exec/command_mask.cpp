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
    bool mask_next = false;
    for (auto w : words) {
        if (!out.empty()) out.push_back(' ');
        if (mask_next) {
            out.append(kBullets);
            mask_next = false;
            continue;
        }
        out.append(w);
        mask_next = is_secret_word(w);
    }
    return out;
}

}  // namespace qv::exec
