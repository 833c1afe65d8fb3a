// The inventory file of `quivenly fleet`: a YAML-like list of "- host:"
// items or a CSV table with a host column. It names credential references,
// never passwords; a file holding a password line is refused whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "exec/fleet.hpp"

namespace qv::cli {

// The items of `text` in file order, or the sentence that stops the run.
Result<std::vector<exec::InventoryItem>> parse_fleet_inventory(std::string_view text);

// An optional "+" and decimal digits, up to 65535; none otherwise.
std::optional<std::uint16_t> parse_inventory_port(std::string_view text);

}  // namespace qv::cli
