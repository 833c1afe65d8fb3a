#include "cli/fleet_inventory.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace qv::cli {
namespace {

constexpr std::string_view kPasswordInInventory = "An inventory must name a credential ref, not a password.";
constexpr std::string_view kNoDevices = "The inventory has no devices.";

std::vector<std::string_view> raw_lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const auto nl = text.find('\n', pos);
        if (nl == std::string_view::npos) {
            out.push_back(text.substr(pos));
            break;
        }
        out.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

std::vector<std::string_view> split_commas(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    for (;;) {
        const auto c = line.find(',', pos);
        out.push_back(ascii_trim(line.substr(pos, c == std::string_view::npos ? std::string_view::npos : c - pos)));
        if (c == std::string_view::npos) break;
        pos = c + 1;
    }
    return out;
}

bool names_a_password(std::string_view trimmed) {
    for (auto line : raw_lines(trimmed)) {
        const auto colon = line.find(':');
        std::string_view key = ascii_trim(colon == std::string_view::npos ? line : line.substr(0, colon));
        while (!key.empty() && key.front() == '-') key.remove_prefix(1);
        key = ascii_trim(key);
        if (ascii_iequals(key, "password") || ascii_iequals(key, "secret")) return true;
    }
    return false;
}

std::string_view strip_quotes(std::string_view v) {
    while (!v.empty() && v.front() == '"') v.remove_prefix(1);
    while (!v.empty() && v.back() == '"') v.remove_suffix(1);
    return v;
}

Status set_list_field(exec::InventoryItem& item, const std::string& key, std::string_view value) {
    if (key == "port") {
        const auto port = parse_inventory_port(value);
        if (!port) return make_error(fmt::format("Bad port \"{}\".", value));
        item.port = *port;
        return {};
    }
    if (key == "user" || key == "username") {
        item.user = std::string(value);
        return {};
    }
    if (key == "host" || key == "profile" || key == "protocol" || key == "credential" || key == "enable_env")
        return exec::set_inventory_item_field(item, key, value);
    return make_error(fmt::format("Unknown inventory field \"{}\".", key));
}

exec::InventoryItem default_item() {
    exec::InventoryItem item;
    item.port = 0;  // not given: the protocol's default
    item.protocol = "ssh";
    return item;
}

Result<std::vector<exec::InventoryItem>> parse_list(std::string_view text) {
    std::vector<exec::InventoryItem> items;
    std::optional<exec::InventoryItem> current;
    auto close_current = [&]() -> Status {
        if (!current) return {};
        auto checked = exec::validate_inventory_item(std::move(*current));
        current.reset();
        if (!checked) return checked.error();
        items.push_back(std::move(*checked));
        return {};
    };
    for (auto raw : raw_lines(text)) {
        std::string_view line = ascii_trim(raw);
        if (line.empty() || line.front() == '#') continue;
        if (line.substr(0, 2) == "- ") {
            if (auto s = close_current(); !s) return s.error();
            current = default_item();
            line = ascii_trim(line.substr(2));
            if (line.find(':') == std::string_view::npos) continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos)
            return make_error(fmt::format("Could not read inventory line \"{}\".", line));
        if (!current) return make_error("An inventory item must start with '- host:'.");
        const std::string key = ascii_lower(ascii_trim(line.substr(0, colon)));
        const std::string_view value = strip_quotes(ascii_trim(line.substr(colon + 1)));
        if (auto s = set_list_field(*current, key, value); !s) return s.error();
    }
    if (auto s = close_current(); !s) return s.error();
    return items;
}

Result<std::vector<exec::InventoryItem>> parse_csv(std::string_view text) {
    std::vector<std::string_view> lines;
    for (auto raw : raw_lines(text)) {
        std::string_view l = raw;
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        if (!ascii_trim(l).empty()) lines.push_back(l);
    }
    if (lines.empty()) return std::vector<exec::InventoryItem>{};
    std::vector<std::string> header;
    for (auto col : split_commas(lines.front())) header.push_back(ascii_lower(col));
    auto column = [&](std::string_view name) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < header.size(); ++i)
            if (header[i] == name) return i;
        return std::nullopt;
    };
    // A password column is refused like a password line: the file itself
    // must not hold secrets, even ones the run would not read.
    if (column("password") || column("secret")) return make_error(std::string(kPasswordInInventory));
    if (!column("host")) return make_error("The inventory needs a host column.");
    std::vector<exec::InventoryItem> items;
    for (std::size_t r = 1; r < lines.size(); ++r) {
        const auto fields = split_commas(lines[r]);
        auto field = [&](std::string_view name) -> std::string_view {
            const auto c = column(name);
            return c && *c < fields.size() ? fields[*c] : std::string_view{};
        };
        const std::size_t row = r + 1;
        exec::InventoryItem item = default_item();
        item.host = std::string(field("host"));
        if (item.host.empty()) return make_error(fmt::format("Row {} has no host.", row));
        if (const auto p = field("port"); !p.empty()) {
            const auto port = parse_inventory_port(p);
            if (!port) return make_error(fmt::format("Row {} has a bad port.", row));
            item.port = *port;
        }
        if (const auto p = field("protocol"); !p.empty()) item.protocol = std::string(p);
        item.profile = std::string(field("profile"));
        item.credential = std::string(field("credential"));
        item.user = std::string(field("user"));
        item.enable_env = std::string(field("enable_env"));
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace

std::optional<std::uint16_t> parse_inventory_port(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

Result<std::vector<exec::InventoryItem>> parse_fleet_inventory(std::string_view text) {
    const std::string_view trimmed = ascii_trim(text);
    if (names_a_password(trimmed)) return make_error(std::string(kPasswordInInventory));
    const std::string_view first_line = trimmed.substr(0, trimmed.find('\n'));
    const bool csv = trimmed.substr(0, 5) == "host," ||
                     (first_line.find(',') != std::string_view::npos && first_line.substr(0, 1) != "-");
    auto items = csv ? parse_csv(trimmed) : parse_list(trimmed);
    if (!items) return items;
    if (items->empty()) return make_error(std::string(kNoDevices));
    return items;
}

}  // namespace qv::cli
