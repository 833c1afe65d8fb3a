// The page command table and its lookup by length, then bytes.
#include "bridge/command_table.hpp"

#include <algorithm>

namespace qv::app {

namespace {

using command_rows::kTable;

static_assert(std::size(kTable) == 51);

constexpr bool lengths_in_range() {
    for (const auto& c : kTable)
        if (c.name.size() < kMinCommandName || c.name.size() > kMaxCommandName) return false;
    return true;
}
static_assert(lengths_in_range(), "every command name has 6 to 24 characters");

// Names and keys go as they are into the page's generated declarations and
// the browser test's JSON, so they stay plain identifiers.
constexpr bool is_identifier(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

constexpr bool names_and_keys_plain() {
    for (const auto& c : kTable) {
        if (!is_identifier(c.name)) return false;
        for (const auto& a : c.args)
            if (!is_identifier(a.key)) return false;
    }
    return true;
}
static_assert(names_and_keys_plain(), "command names and argument keys are letters, digits and underscores");

constexpr bool names_unique() {
    for (std::size_t i = 0; i < std::size(kTable); ++i)
        for (std::size_t j = i + 1; j < std::size(kTable); ++j)
            if (kTable[i].name == kTable[j].name) return false;
    return true;
}
static_assert(names_unique());

// Rows grouped by name length, so a lookup compares only same-length names.
struct ByLength {
    std::array<std::array<std::uint8_t, std::size(kTable)>, kMaxCommandName + 1> rows{};
    std::array<std::uint8_t, kMaxCommandName + 1> count{};
};

constexpr ByLength make_index() {
    ByLength b;
    for (std::size_t i = 0; i < std::size(kTable); ++i) {
        auto n = kTable[i].name.size();
        b.rows[n][b.count[n]++] = static_cast<std::uint8_t>(i);
    }
    return b;
}
constexpr ByLength kIndex = make_index();

}  // namespace

std::span<const CommandRow> command_table() { return kTable; }

const CommandRow* find_command(std::string_view name) {
    if (name.size() < kMinCommandName || name.size() > kMaxCommandName) return nullptr;
    const auto n = name.size();
    for (std::size_t i = 0; i < kIndex.count[n]; ++i) {
        const CommandRow& c = kTable[kIndex.rows[n][i]];
        if (c.name == name) return &c;
    }
    return nullptr;
}

}  // namespace qv::app
