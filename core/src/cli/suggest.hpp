// "Did you mean" suggestions for a mistyped command word, and the one-line
// examples that go with them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qv::cli {

// The ready-to-edit example of a command word; "quivenly --help" for any
// word without one. Exact, case-sensitive.
std::string_view example_for_command(std::string_view word);

// Levenshtein distance counted in Unicode scalar values (UTF-8 input).
std::size_t edit_distance(std::string_view a, std::string_view b);

// Unicode lower-casing of UTF-8 text (invalid bytes pass through).
std::string unicode_lower(std::string_view text);

// The candidate at distance 1 or 2 from the lower-cased word: the first in
// list order, replaced only by a strictly closer one later on.
std::optional<std::string_view> suggest_command(std::string_view word);

// "Unknown command ..." with a suggestion and its example when there is one,
// else with "Run quivenly --help.". No final line feed.
std::string unknown_command_message(std::string_view word);

// The seven lines printed by `quivenly examples`, without a final line feed.
std::string_view examples_text();

}  // namespace qv::cli
