// Taking a page command's arguments by key and converting each to its type.
// The first failure names the key, the command and what was wrong, and the
// command does not run.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/command_table.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace qv::app {

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

// The arguments of one call, each checked against its type. Accessors assume
// the key was declared with that type (a slip there is a programming error,
// answered with the type's default).
class CommandArgs {
public:
    const json::Value* value(std::string_view key) const;  // null when absent or JSON null
    std::string text(std::string_view key) const;
    bool flag(std::string_view key) const;
    std::optional<bool> opt_flag(std::string_view key) const;
    std::uint16_t u16(std::string_view key) const;
    std::uint64_t integer(std::string_view key) const;
    std::optional<std::uint64_t> opt_integer(std::string_view key) const;
    std::optional<std::string> opt_text(std::string_view key) const;
    std::vector<std::string> text_list(std::string_view key) const;
    json::Value any(std::string_view key) const;  // null when absent

    void put(std::string key, json::Value v) { values_.emplace(std::move(key), std::move(v)); }

private:
    std::map<std::string, json::Value, std::less<>> values_;
};

// Decodes `args` (a JSON object; null stands for no arguments) for `row`.
// The error's message is the whole rejection text.
Result<CommandArgs> decode_command_args(const CommandRow& row, const json::Value& args);

}  // namespace qv::app
