// Readers of the command line's argument list: flags, option values,
// repeated options and positional words. None of them changes the list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::cli {

using Args = std::vector<std::string>;

// Some argument, the command word included, equals `text` exactly.
bool has_flag(const Args& args, std::string_view text);

// The value of option `name`: first any `name=value` word anywhere (the text
// after "=", possibly empty); otherwise the word after an exact `name` (from
// the second argument on) when it is empty or does not begin with "-".
std::optional<std::string> option_value(const Args& args, std::string_view name);

// Every word that follows an exact `name`, even one beginning with "-";
// `--cmd a --cmd b` gives a and b.
std::vector<std::string> option_values(const Args& args, std::string_view name);

// The words after the command word that are neither options nor option
// values; "--" makes every later word positional.
std::vector<std::string> positional_args(const Args& args);

// A copy without the named options (and the value each one took).
Args without_options(const Args& args, const std::vector<std::string_view>& names);

// Flags that never take the next word as their value: the option table's.
bool is_value_less_flag(std::string_view word);

}  // namespace qv::cli
