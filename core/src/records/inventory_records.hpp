// What an inventory sync reports: one action per device, the counts, and the
// resulting tree with the Ansible inventory text.
#pragma once

#include <cstdint>
#include <string>

#include "records/record_traits.hpp"
#include "records/session_tree.hpp"

namespace qv {

struct InventorySyncAction {
    std::string action;
    std::string name;
    std::string id;
    std::string detail;

    bool operator==(const InventorySyncAction&) const = default;
};

struct InventorySyncCounts {
    std::uint64_t added = 0;
    std::uint64_t updated = 0;
    std::uint64_t stale = 0;
    std::uint64_t pruned = 0;
    std::uint64_t skipped = 0;

    bool operator==(const InventorySyncCounts&) const = default;
};

struct InventorySyncResult {
    std::string summary;
    SessionTree tree;
    std::string ansible;

    bool operator==(const InventorySyncResult&) const = default;
};

}  // namespace qv

QV_RECORD_TRAITS(qv::InventorySyncAction);
QV_RECORD_TRAITS(qv::InventorySyncCounts);
QV_RECORD_TRAITS(qv::InventorySyncResult);
