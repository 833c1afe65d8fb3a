// The expect file of exec (--expect-file): a list of rules, each a command
// with a pattern its output must match, must not match, or both. Read once
// before a run so a bad file stops the command before anything is sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/args.hpp"
#include "base/result.hpp"

namespace qv::cli {

// The whole file as UTF-8 text, or "Could not read {path}: {reason}".
Result<std::string> read_utf8_file(const std::string& path);

struct ExpectRule {
    std::string command;
    std::optional<std::string> expect_match;
    std::optional<std::string> expect_no_match;
};

// Empty when --expect-file is absent; else the rules in file order or the
// first error's sentence.
Result<std::vector<ExpectRule>> load_expect_file(const Args& args);
// The same on the text of a file (the path only names it in messages).
Result<std::vector<ExpectRule>> parse_expect_text(std::string_view text);

// Key and value of "key: value" (split at the first ":", both trimmed, the
// value's leading and trailing double quotes removed); none without ":".
std::optional<std::pair<std::string, std::string>> split_expect_field(std::string_view line);
Status set_expect_field(ExpectRule& rule, std::string_view key, std::string value);
Status finish_expect_rule(const ExpectRule& rule);

}  // namespace qv::cli
