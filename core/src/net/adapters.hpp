// The host's network adapters as the window and the capture choice see
// them: one address, state and kind each, with display labels and a fixed
// order; the adapter towards a target; the adapter a capture should use.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/net_records.hpp"

namespace qv::net {

// One interface as the kernel describes it in /sys/class/net.
struct AdapterInfo {
    std::string description;  // the driver's name, when the interface has a device
    std::string status;       // "Up", "Down", "Dormant", "Lower layer down", "Disconnected" or empty
    std::string system_name;  // the interface name
    bool is_virtual = false;  // a software interface (tunnel, PPP, bridge, veth, dummy …)
    bool is_usb = false;
};

// One address of an interface from getifaddrs.
struct AddressEntry {
    std::string name;
    std::string address;  // textual form
    std::string system_name;
    bool unspecified = false;
    bool ipv6_link_local = false;
    bool loopback = false;
    bool ipv4 = false;
};

std::vector<NetworkInterface> list_adapters();
// The same from given sources (tests feed these).
std::vector<NetworkInterface> list_adapters_from(const std::vector<AddressEntry>& addresses,
                                                 const std::map<std::string, AdapterInfo>& table,
                                                 const std::optional<std::string>& default_alias);
// Reads /sys/class/net (or a copy of it) into the table.
std::map<std::string, AdapterInfo> read_adapter_table(const std::filesystem::path& sys_class_net = "/sys/class/net");

std::pair<bool, std::string> virtual_adapter_kind(std::string_view name, const AdapterInfo* info);
std::string virtual_kind_from_name(std::string_view name);
bool is_physical_nic_name(std::string_view name);
bool is_loopback_host(std::string_view text);
bool is_loopback_name(std::string_view text);
std::string npf_device_name(std::string_view system_name);

// The interface the kernel would send to `target` through (`ip route get`
// after the name is resolved); none for a target with characters outside
// letters, digits, ".", ":", "%" and "-", which starts no program.
std::optional<std::string> interface_for_destination(std::string_view target);

CaptureNicChoice choose_capture_nic(std::string_view host, bool remember, std::string_view source);
// The same over a given list and alias (tests).
CaptureNicChoice choose_capture_nic_from(std::vector<NetworkInterface> interfaces,
                                         const std::optional<std::string>& alias, std::string_view host,
                                         bool remember, std::string_view source);

}  // namespace qv::net
