// Reading NetBox and Nautobot device lists.
#include "sources/dcim.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "base/text.hpp"

namespace qv {

namespace {

// Every sentence this module shows.
namespace texts {
constexpr std::string_view kNoToken = "No inventory token is available ({}).";
constexpr std::string_view kNoTokenFix = "export {}, or store it in the OS keychain under {}.";
constexpr std::string_view kFilterShape = "A filter looks like site=lab,role=router,tag=edge. \"{}\" does not.";
constexpr std::string_view kFilterEmpty = "Filter {} needs a value.";
constexpr std::string_view kFilterKey = "Unknown filter \"{}\". Use site, role, or tag.";
constexpr std::string_view kUnreachable = "Could not reach the inventory API ({}).";
constexpr std::string_view kRejected =
    "The inventory token was rejected. Fix: check the token environment variable or the OS keychain entry.";
constexpr std::string_view kHttpStatus = "The inventory API returned HTTP {}.";
constexpr std::string_view kUnreadable = "The inventory API response could not be read ({}).";
constexpr std::string_view kNotJson = "The inventory API did not return JSON.";
constexpr std::string_view kNoResults = "The inventory API did not return a results list.";
constexpr std::string_view kMissingNameOrId = "A device was missing a name or id.";
constexpr std::string_view kTooManyPages = "The inventory API returned more than 100 pages. Fix: narrow the filter.";
constexpr std::string_view kPlainHttp =
    "Refusing to send the inventory token over plain http to {}. Fix: use an https:// address (plain http is "
    "allowed only to this machine).";
constexpr std::string_view kForeignNext =
    "The inventory API pointed its next page at another server ({}). Fix: check the inventory URL; the token is "
    "only sent to the server you named.";
constexpr std::string_view kNoChanges = "no changes";
constexpr std::string_view kNothingSynced =
    "Nothing was synced: all {} devices the inventory listed were skipped. Fix: give them a name and a primary IP "
    "or console port.";
constexpr std::string_view kNothingSyncedBare =
    "Nothing was synced: all {} devices the inventory listed were skipped, and their addresses, sites or roles "
    "came as bare references without their fields. Fix: ask for nested objects (for Nautobot, depth=1 in --url).";
}  // namespace texts

constexpr int kMaxPages = 100;

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The value at a JSON pointer when it is a non-empty text.
std::optional<std::string> text_at(const json::Value& v, const char* pointer) {
    const json::Value* cur = &v;
    std::string_view p(pointer);
    while (!p.empty()) {
        p.remove_prefix(1);  // '/'
        std::size_t slash = p.find('/');
        std::string key(p.substr(0, slash));
        p = slash == std::string_view::npos ? std::string_view{} : p.substr(slash);
        if (!cur->is_object()) return std::nullopt;
        auto it = cur->find(key);
        if (it == cur->end()) return std::nullopt;
        cur = &*it;
    }
    if (cur->is_string() && !cur->get_ref<const std::string&>().empty()) return cur->get<std::string>();
    return std::nullopt;
}

std::optional<std::string> first_text(const json::Value& v, std::initializer_list<const char*> pointers) {
    for (const char* p : pointers)
        if (auto t = text_at(v, p)) return t;
    return std::nullopt;
}

// A number or a text, as text.
std::optional<std::string> scalar_text(const json::Value& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    return std::nullopt;
}

// A reference that names only the object ({"id", "object_type", "url"}),
// as Nautobot 2 sends when not asked for nested objects.
bool bare_reference(const json::Value& v) {
    if (!v.is_object() || v.empty()) return false;
    for (const auto& [key, _] : json::members(v))
        if (key != "id" && key != "object_type" && key != "url") return false;
    return true;
}

// "10.0.0.5/24" or {"address": "10.0.0.5/24"} -> "10.0.0.5".
std::string address_of(const json::Value& v) {
    std::string text;
    if (v.is_string()) text = v.get<std::string>();
    else if (v.is_object() && v.contains("address") && v["address"].is_string()) text = v["address"].get<std::string>();
    std::string_view t = text;
    return std::string(ascii_trim(t.substr(0, t.find('/'))));
}

std::string percent_encode(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
        if (keep) out += static_cast<char>(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::optional<std::string> env_value(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

void write_action(json::Writer& w, const InventorySyncAction& a) {
    w.begin_object();
    w.key("action");
    w.string(a.action);
    w.key("detail");
    w.string(a.detail);
    w.key("id");
    w.string(a.id);
    w.key("name");
    w.string(a.name);
    w.end_object();
}

}  // namespace

std::string inventory_token_env(std::string_view source) {
    return lower(source) == "nautobot" ? "NAUTOBOT_TOKEN" : "NETBOX_TOKEN";
}

Result<std::string> resolve_inventory_token(std::string_view variable, std::string_view keychain_entry,
                                            const store::KeychainReader& keychain) {
    if (auto v = env_value(std::string(variable))) {
        std::string t(ascii_trim(*v));
        if (!t.empty()) return t;
    }
    if (keychain) {
        if (auto v = keychain(keychain_entry)) {
            std::string t(ascii_trim(*v));
            if (!t.empty()) return t;
        }
    }
    return make_error(fmt::format("{} Fix: {}", fmt::format(fmt::runtime(texts::kNoToken), variable),
                                  fmt::format(fmt::runtime(texts::kNoTokenFix), variable, keychain_entry)));
}

Result<InventoryFilter> parse_inventory_filter(const std::vector<std::string>& texts_in) {
    InventoryFilter f;
    for (const auto& text : texts_in) {
        std::string_view rest = text;
        for (;;) {
            std::size_t comma = rest.find(',');
            std::string_view pair = ascii_trim(rest.substr(0, comma));
            if (!pair.empty()) {
                std::size_t eq = pair.find('=');
                if (eq == std::string_view::npos) return make_error(fmt::format(fmt::runtime(texts::kFilterShape), pair));
                std::string key = lower(ascii_trim(pair.substr(0, eq)));
                std::string value(ascii_trim(pair.substr(eq + 1)));
                std::optional<std::string>* slot = key == "site" ? &f.site
                                                   : key == "role" ? &f.role
                                                   : key == "tag"  ? &f.tag
                                                                   : nullptr;
                if (!slot) return make_error(fmt::format(fmt::runtime(texts::kFilterKey), ascii_trim(pair.substr(0, eq))));
                if (value.empty()) return make_error(fmt::format(fmt::runtime(texts::kFilterEmpty), key));
                *slot = std::move(value);
            }
            if (comma == std::string_view::npos) break;
            rest = rest.substr(comma + 1);
        }
    }
    return f;
}

Result<InventoryFilter> parse_inventory_filter(std::string_view text) {
    return parse_inventory_filter(std::vector<std::string>{std::string(text)});
}

std::string inventory_devices_url(std::string_view base, const InventoryFilter& filter, std::string_view source) {
    // A query the user wrote into the address (depth=2, a tenant filter) is
    // kept, after our page size and before the filters.
    std::string_view address = base.substr(0, base.find('#'));
    const std::size_t q = address.find('?');
    std::string url(address.substr(0, q));
    std::vector<std::string_view> given;
    if (q != std::string_view::npos) {
        std::string_view rest = address.substr(q + 1);
        while (!rest.empty()) {
            std::size_t amp = rest.find('&');
            if (std::string_view p = rest.substr(0, amp); !p.empty()) given.push_back(p);
            rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
        }
    }
    auto given_key = [&](std::string_view key) {
        return std::any_of(given.begin(), given.end(), [&](std::string_view p) {
            return p.substr(0, p.find('=')) == key;
        });
    };
    while (!url.empty() && url.back() == '/') url.pop_back();
    if (url.find("/api/dcim/devices") == std::string::npos) url += "/api/dcim/devices";
    std::vector<std::string> query;
    if (!given_key("limit")) query.emplace_back("limit=50");
    for (std::string_view p : given) query.emplace_back(p);
    // Nautobot 2 answers with bare {id, object_type, url} references unless
    // asked for one level of nested objects: the site, role, platform and
    // address are read from those.
    if (lower(source) == "nautobot" && !given_key("depth")) query.emplace_back("depth=1");
    if (filter.site) query.push_back("site=" + percent_encode(*filter.site));
    if (filter.role) query.push_back("role=" + percent_encode(*filter.role));
    if (filter.tag) query.push_back("tag=" + percent_encode(*filter.tag));
    url += "/?";
    for (std::size_t i = 0; i < query.size(); ++i) url += (i ? "&" : "") + query[i];
    return url;
}

std::string vendor_from_platform(std::string_view platform) {
    // Order matters: the more specific names come first ("ios-xr" before
    // "ios", "asa" before "cisco").
    static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
        {"junos", "junos"},     {"juniper", "junos"},   {"ios-xr", "ios-xr"},   {"iosxr", "ios-xr"},
        {"nx-os", "nxos"},      {"nxos", "nxos"},       {"nexus", "nxos"},      {"asa", "asa"},
        {"ios", "ios"},         {"cisco", "ios"},       {"eos", "arista"},      {"arista", "arista"},
        {"srlinux", "srlinux"}, {"sros", "nokia"},      {"nokia", "nokia"},     {"aos-cx", "aos-cx"},
        {"aoscx", "aos-cx"},    {"procurve", "procurve"}, {"comware", "comware"}, {"huawei", "huawei"},
        {"vrp", "huawei"},      {"routeros", "mikrotik"}, {"mikrotik", "mikrotik"}, {"fortios", "fortinet"},
        {"fortinet", "fortinet"}, {"panos", "panos"},   {"palo", "panos"},      {"exos", "exos"},
        {"extreme", "exos"},
    };
    std::string p = lower(platform);
    if (p.empty()) return {};
    for (const auto& [needle, vendor] : kTable)
        if (p.find(needle) != std::string::npos) return std::string(vendor);
    return {};
}

Result<InventoryDevice> inventory_device_from_row(const json::Value& row) {
    if (!row.is_object()) return make_error(std::string(texts::kMissingNameOrId));
    std::optional<std::string> id, name;
    if (auto it = row.find("id"); it != row.end()) id = scalar_text(*it);
    if (auto it = row.find("name"); it != row.end() && it->is_string()) name = it->get<std::string>();
    // NetBox allows unnamed devices (patch panels, shelves); such a row is
    // kept with an empty name so that the sync can skip it and say so.
    if (!id || id->empty()) return make_error(std::string(texts::kMissingNameOrId));

    InventoryDevice d;
    d.id = std::move(*id);
    d.name = name.value_or("");
    if (d.name.empty()) d.display = text_at(row, "/display").value_or("");
    if (auto it = row.find("tags"); it != row.end() && it->is_array()) {
        for (const auto& t : *it) {
            if (t.is_string()) d.tags.push_back(t.get<std::string>());
            else if (auto s = first_text(t, {"/slug", "/name"})) d.tags.push_back(*s);
        }
    }
    for (const char* key : {"primary_ip4", "primary_ip", "location", "site", "role", "device_role", "platform"}) {
        if (auto it = row.find(key); it != row.end() && bare_reference(*it)) d.bare_references = true;
    }
    for (const char* key : {"primary_ip4", "primary_ip"}) {
        if (auto it = row.find(key); it != row.end()) {
            d.host = address_of(*it);
            if (!d.host.empty()) break;
        }
    }
    // Console access from two custom fields: a console server and a port on
    // it (reverse Telnet), or a serial device name alone.
    std::string server = text_at(row, "/custom_fields/console_server").value_or("");
    std::string cport;
    if (row.contains("custom_fields") && row["custom_fields"].is_object()) {
        const auto& cf = row["custom_fields"];
        if (auto it = cf.find("console_port"); it != cf.end()) cport = scalar_text(*it).value_or("");
    }
    server = std::string(ascii_trim(server));
    cport = std::string(ascii_trim(cport));
    std::optional<std::uint16_t> console_tcp;
    if (!cport.empty() && cport.find_first_not_of("0123456789") == std::string::npos && cport.size() <= 5) {
        unsigned long n = std::stoul(cport);
        if (n >= 1 && n <= 65535) console_tcp = static_cast<std::uint16_t>(n);
    }
    if (!server.empty() && console_tcp) d.console = server + ":" + cport;
    else if (!cport.empty() && !console_tcp) d.console = cport;

    if (d.host.empty() && !d.console.empty()) {
        if (console_tcp && !server.empty()) {
            d.protocol = Protocol::Telnet;
            d.port = *console_tcp;
        } else {
            d.protocol = Protocol::Serial;
            d.port = 0;
        }
    }
    d.site = first_text(row, {"/site/slug", "/site/name", "/location/slug", "/location/name"})
                 .value_or(std::string(kUnassigned));
    d.role = first_text(row, {"/role/slug", "/role/name", "/device_role/slug", "/device_role/name"})
                 .value_or(std::string(kUnassigned));
    d.vendor = vendor_from_platform(first_text(row, {"/platform/slug", "/platform/name"}).value_or(""));
    return d;
}

bool inventory_device_syncable(const InventoryDevice& d) {
    return !d.name.empty() && (!d.host.empty() || !d.console.empty());
}

Result<json::Value> inventory_get_json(const HttpsClient& client, std::string_view url, std::string_view token) {
    std::vector<std::string> headers = {"Accept: application/json",
                                        std::string("User-Agent: Quivenly/") + QUIVENLY_VERSION};
    std::vector<std::string> secret = {"Authorization: Token " + std::string(token)};
    auto resp = client.get(url, headers, secret);
    if (!resp) {
        const Error& e = resp.error();
        if (e.code == kHttpsPlainHttp) {
            auto o = url_origin(url);
            return make_error(fmt::format(fmt::runtime(texts::kPlainHttp), o ? o->host : std::string(url)));
        }
        if (e.code == kHttpsBody) return make_error(fmt::format(fmt::runtime(texts::kUnreadable), e.message));
        return make_error(fmt::format(fmt::runtime(texts::kUnreachable), e.message));
    }
    if (resp->status == 401 || resp->status == 403) return make_error(std::string(texts::kRejected));
    if (resp->status < 200 || resp->status > 299)
        return make_error(fmt::format(fmt::runtime(texts::kHttpStatus), resp->status));
    auto v = json::parse(resp->body);
    if (!v) return make_error(std::string(texts::kNotJson));
    return std::move(*v);
}

Result<std::vector<InventoryDevice>> fetch_inventory_devices(const HttpsClient& client, std::string_view url,
                                                             std::string_view token) {
    std::vector<InventoryDevice> devices;
    auto origin = url_origin(url);
    std::string next(url);
    for (int page = 1;; ++page) {
        if (page > kMaxPages) return make_error(std::string(texts::kTooManyPages));
        if (page > 1) {
            auto o = url_origin(next);
            if (!o || !origin || !(*o == *origin))
                return make_error(fmt::format(fmt::runtime(texts::kForeignNext), next));
        }
        auto body = inventory_get_json(client, next, token);
        if (!body) return body.take_error();
        if (!body->is_object() || !body->contains("results") || !(*body)["results"].is_array())
            return make_error(std::string(texts::kNoResults));
        for (const auto& row : (*body)["results"]) {
            auto d = inventory_device_from_row(row);
            if (!d) return d.take_error();
            devices.push_back(std::move(*d));
        }
        auto it = body->find("next");
        if (it == body->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) break;
        next = it->get<std::string>();
    }
    return devices;
}

std::optional<std::string> inventory_sync_failure(const std::vector<InventoryDevice>& devices,
                                                  const InventorySyncPlan& plan) {
    if (devices.empty() || plan.skipped.size() < devices.size()) return std::nullopt;
    const bool bare = std::any_of(devices.begin(), devices.end(), [](const InventoryDevice& d) { return d.bare_references; });
    return fmt::format(fmt::runtime(bare ? texts::kNothingSyncedBare : texts::kNothingSynced), devices.size());
}

InventorySyncCounts inventory_sync_counts(const InventorySyncPlan& plan) {
    return InventorySyncCounts{plan.added.size(), plan.updated.size(), plan.stale.size(), plan.pruned.size(),
                               plan.skipped.size()};
}

std::string sync_summary_lines(const InventorySyncPlan& plan) {
    std::string out;
    for (const auto* list : {&plan.added, &plan.updated, &plan.stale, &plan.pruned, &plan.skipped}) {
        for (const auto& a : *list) {
            if (!out.empty()) out += '\n';
            out += fmt::format("{} {} {} {}", a.action, a.name, a.id, a.detail);
        }
    }
    return out.empty() ? std::string(texts::kNoChanges) : out;
}

std::string inventory_sync_json(const InventorySyncPlan& plan, const std::optional<std::string>& ansible) {
    json::Writer w(false);
    auto list = [&](std::string_view key, const std::vector<InventorySyncAction>& actions) {
        w.key(key);
        w.begin_array();
        for (const auto& a : actions) write_action(w, a);
        w.end_array();
    };
    w.begin_object();
    list("added", plan.added);
    if (ansible) {
        w.key("ansible");
        w.string(*ansible);
    }
    list("pruned", plan.pruned);
    list("skipped", plan.skipped);
    list("stale", plan.stale);
    list("updated", plan.updated);
    w.end_object();
    return w.take();
}

std::string redact_secret(std::string_view text, std::string_view secret) {
    if (secret.empty()) return std::string(text);
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        std::size_t at = text.find(secret, pos);
        if (at == std::string_view::npos) break;
        out.append(text.substr(pos, at - pos)).append("[redacted]");
        pos = at + secret.size();
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace qv
