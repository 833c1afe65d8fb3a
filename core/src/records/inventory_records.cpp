// Field tables of the inventory sync records.
#include "records/inventory_records.hpp"

using namespace qv;

QV_RECORD_TABLE(InventorySyncAction, "InventorySyncAction",
                required_field<&InventorySyncAction::action>("action"),
                required_field<&InventorySyncAction::name>("name"),
                required_field<&InventorySyncAction::id>("id"),
                required_field<&InventorySyncAction::detail>("detail"))

QV_RECORD_TABLE(InventorySyncCounts, "InventorySyncCounts",
                required_field<&InventorySyncCounts::added>("added"),
                required_field<&InventorySyncCounts::updated>("updated"),
                required_field<&InventorySyncCounts::stale>("stale"),
                required_field<&InventorySyncCounts::pruned>("pruned"),
                required_field<&InventorySyncCounts::skipped>("skipped"))

QV_RECORD_TABLE(InventorySyncResult, "InventorySyncResult",
                required_field<&InventorySyncResult::summary>("summary"),
                required_field<&InventorySyncResult::tree>("tree"),
                required_field<&InventorySyncResult::ansible>("ansible"))
