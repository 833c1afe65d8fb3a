// `quivenly fleet`: the inventory and options read, the plan or the run of
// every device (a few at a time, each in a child exec), the report as text,
// CSV or JSON, the summary and an exit status that tells whether every
// device completed.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "cli/args.hpp"

namespace qv::cli {

// --concurrency read as an optional "+" and digits; absent or not a number
// is 4, 0 is 1, and never more than the devices.
std::size_t fleet_concurrency(const std::optional<std::string>& value, std::size_t devices);

int run_fleet(const Args& args);

}  // namespace qv::cli
