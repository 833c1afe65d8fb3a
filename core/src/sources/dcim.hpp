// NetBox and Nautobot device lists: the filter, the list address, the token,
// paging over HTTPS and the device rows, and the records of a sync plan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/connect_request.hpp"
#include "sources/https.hpp"
#include "records/inventory_records.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "store/vault.hpp"

namespace qv {

// One device row of the inventory.
struct InventoryDevice {
    std::string id;
    std::string name;     // empty for an unnamed device, which is not synced
    std::string display;  // the inventory's own label of an unnamed device
    std::string host;     // primary address, without prefix length
    std::string console;  // serial device, or "server:port" of a console server
    std::string vendor;   // empty when the platform names none we know
    std::string site;
    std::string role;
    std::vector<std::string> tags;
    std::uint16_t port = 22;
    Protocol protocol = Protocol::Ssh;
    // The row named its address, site, role or platform by a bare
    // reference only, without the object's fields.
    bool bare_references = false;

    bool operator==(const InventoryDevice&) const = default;
};

// The text standing in for a device without a site or a role.
inline constexpr std::string_view kUnassigned = "unassigned";

struct InventoryFilter {
    std::optional<std::string> site;
    std::optional<std::string> role;
    std::optional<std::string> tag;

    bool empty() const { return !site && !role && !tag; }
    bool operator==(const InventoryFilter&) const = default;
};

// "NAUTOBOT_TOKEN" for nautobot (any case), else "NETBOX_TOKEN".
std::string inventory_token_env(std::string_view source);
// The variable's value, else the credential store's entry, trimmed; else
// "No inventory token is available (…). Fix: export …, or store it in the
// OS keychain under …."
Result<std::string> resolve_inventory_token(std::string_view variable, std::string_view keychain_entry,
                                            const store::KeychainReader& keychain);
// Comma-separated key=value pairs of each text, in order; later values of a
// key replace earlier ones.
Result<InventoryFilter> parse_inventory_filter(const std::vector<std::string>& texts);
Result<InventoryFilter> parse_inventory_filter(std::string_view text);
// base + "/api/dcim/devices/?limit=50&site=…&role=…&tag=…". A query in
// `base` is kept (after limit=50, which it may replace); for Nautobot
// "depth=1" is added unless the query names a depth.
std::string inventory_devices_url(std::string_view base, const InventoryFilter& filter,
                                  std::string_view source = "netbox");

// The platform's slug or name mapped to one of our vendor profiles
// ("junos", "ios", "nxos", …); empty when none fits.
std::string vendor_from_platform(std::string_view platform);

// One device of a result row (an id required).
Result<InventoryDevice> inventory_device_from_row(const json::Value& row);

// One GET with the token; the body as JSON, or the inventory's sentences.
Result<json::Value> inventory_get_json(const HttpsClient& client, std::string_view url, std::string_view token);

// Every device of every page. A "next" link is followed only when its
// scheme, host and port equal those of `url`; at most 100 pages.
Result<std::vector<InventoryDevice>> fetch_inventory_devices(const HttpsClient& client, std::string_view url,
                                                             std::string_view token);

// A device without a name, or with neither a primary address nor a
// console, is not synced.
bool inventory_device_syncable(const InventoryDevice& d);

// --- Plan records ----------------------------------------------------------

// The five lists of a plan, in report order.
struct InventorySyncPlan {
    std::vector<InventorySyncAction> added;
    std::vector<InventorySyncAction> updated;
    std::vector<InventorySyncAction> stale;
    std::vector<InventorySyncAction> pruned;
    std::vector<InventorySyncAction> skipped;
};

InventorySyncCounts inventory_sync_counts(const InventorySyncPlan& plan);

// The sentence for a sync that listed devices and synced none of them (all
// skipped), saying why; nothing when something was synced or nothing listed.
std::optional<std::string> inventory_sync_failure(const std::vector<InventoryDevice>& devices,
                                                  const InventorySyncPlan& plan);

// "action name id detail" per action, lists in report order; "no changes".
std::string sync_summary_lines(const InventorySyncPlan& plan);
// One compact line, keys ascending: added, [ansible,] pruned, skipped,
// stale, updated; each action {"action","detail","id","name"}.
std::string inventory_sync_json(const InventorySyncPlan& plan, const std::optional<std::string>& ansible);

// Every occurrence of a non-empty secret replaced by "[redacted]".
std::string redact_secret(std::string_view text, std::string_view secret);

}  // namespace qv
