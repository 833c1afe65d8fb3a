// Network adapters from getifaddrs and /sys/class/net, labelled and ordered.
#include "net/adapters.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "net/netinfo.hpp"
#include "net/routes.hpp"
#include "net/tool_run.hpp"
#include "base/text.hpp"

namespace qv::net {

namespace {

namespace fs = std::filesystem;

constexpr auto kRouteLookupLimit = std::chrono::seconds(5);

bool has(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

std::string read_line_file(const fs::path& p) {
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    return std::string(trim_unicode(line));
}

// The kernel's operstate words in the texts people see.
std::string status_of(std::string_view operstate) {
    if (operstate == "up") return "Up";
    if (operstate == "down") return "Down";
    if (operstate == "dormant") return "Dormant";
    if (operstate == "lowerlayerdown") return "Lower layer down";
    if (operstate == "notpresent") return "Disconnected";
    return {};  // "unknown" and "testing" say nothing either way
}

struct Draft {
    std::string name, ip, virtualKind, captureDevice, status;
    bool isUp = true, isLoopback = false, isUsb = false, isVirtual = false;
};

enum class LinkClass { Wired, WiFi, Other };

LinkClass link_class(const Draft& d) {
    if (d.isLoopback || d.isVirtual) return LinkClass::Other;
    if (ascii_lower(d.name).starts_with("wl")) return LinkClass::WiFi;
    if (is_physical_nic_name(d.name)) return LinkClass::Wired;
    return LinkClass::Other;
}

}  // namespace

std::pair<bool, std::string> virtual_adapter_kind(std::string_view name, const AdapterInfo* info) {
    const std::string t = ascii_lower(std::string(name) + " " + (info ? info->description : std::string()));
    const auto kind = [&]() -> std::string {
        if (has(t, "virtualbox") && (has(t, "host-only") || has(t, "host only"))) return "VirtualBox host-only";
        if (has(t, "virtualbox") || has(t, "vbox")) return "VirtualBox";
        if (has(t, "vmware") || has(t, "vmnet")) return "VMware";
        if (has(t, "hyper-v") || has(t, "vethernet")) return "Hyper-V";
        if (has(t, "wsl")) return "WSL";
        if (has(t, "docker")) return "Docker";
        if (has(t, "wireguard")) return "WireGuard";
        if (has(t, "wintun")) return "Wintun";
        if (has(t, "tailscale")) return "Tailscale";
        return {};
    }();
    if (!kind.empty()) return {true, kind};
    if (is_virtual_adapter_name(name)) return {true, virtual_kind_from_name(name)};
    if (info && info->is_virtual) return {true, "virtual"};
    return {false, {}};
}

std::string virtual_kind_from_name(std::string_view name) {
    const std::string l = ascii_lower(name);
    const auto starts = [&](std::string_view p) { return l.starts_with(p); };
    if (starts("docker")) return "Docker";
    if (starts("veth")) return "veth";
    if (starts("virbr") || starts("br-") || starts("bridge")) return "bridge";
    if (starts("vmnet") || has(l, "vmware")) return "VMware";
    if (starts("vbox")) return "VirtualBox";
    if (has(l, "hyper-v")) return "Hyper-V";
    if (starts("wsl")) return "WSL";
    if (starts("wg") || has(l, "wireguard")) return "WireGuard";
    if (has(l, "wintun")) return "Wintun";
    if (starts("tap")) return "TAP";
    if (starts("utun") || starts("tun")) return "VPN";
    return "virtual";
}

bool is_physical_nic_name(std::string_view name) {
    const std::string l = ascii_lower(name);
    for (std::string_view p : {"eth", "en", "em", "wlan", "wlp", "wl"})
        if (l.starts_with(p)) return true;
    return false;
}

bool is_loopback_host(std::string_view text) {
    std::string_view t = trim_unicode(text);
    while (!t.empty() && (t.front() == '[' || t.front() == ']')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == '[' || t.back() == ']')) t.remove_suffix(1);
    const std::string l = ascii_lower(t);
    if (l == "localhost" || l == "ip6-localhost" || l == "ip6-loopback") return true;
    const std::string s(t);
    in_addr a4{};
    if (::inet_pton(AF_INET, s.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
    in6_addr a6{};
    return ::inet_pton(AF_INET6, s.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
}

bool is_loopback_name(std::string_view text) {
    const std::string l = ascii_lower(trim_unicode(text));
    return l == "lo" || l == "lo0" || has(l, "loopback");
}

std::string npf_device_name(std::string_view system_name) {
    std::string_view t = trim_unicode(system_name);
    if (t.empty()) return {};
    if (ascii_lower(t).starts_with("\\device\\npf_")) return std::string(t);
    while (!t.empty() && (t.front() == '{' || t.front() == '}')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == '{' || t.back() == '}')) t.remove_suffix(1);
    return "\\Device\\NPF_{" + std::string(t) + "}";
}

std::map<std::string, AdapterInfo> read_adapter_table(const fs::path& root) {
    std::map<std::string, AdapterInfo> table;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path dir = it->path();
        const std::string name = dir.filename().string();
        if (name.empty()) continue;
        AdapterInfo info;
        info.system_name = name;
        info.status = status_of(read_line_file(dir / "operstate"));
        const std::string type = read_line_file(dir / "type");
        std::error_code e2;
        // A software interface has no device behind it (the link points into
        // /sys/devices/virtual); PPP (512), tunnels without a link layer
        // (65534) and sit (776) are the point-to-point kinds.
        const bool no_device = !fs::exists(dir / "device", e2);
        info.is_virtual = type == "512" || type == "65534" || type == "776" || (no_device && type != "772");
        if (!no_device) {
            const fs::path device = fs::read_symlink(dir / "device", e2);
            info.is_usb = has(device.string(), "usb");
            const fs::path driver = fs::read_symlink(dir / "device" / "driver", e2);
            info.description = driver.filename().string();
        }
        table[name] = std::move(info);
    }
    return table;
}

std::vector<NetworkInterface> list_adapters_from(const std::vector<AddressEntry>& addresses,
                                                 const std::map<std::string, AdapterInfo>& table,
                                                 const std::optional<std::string>& default_alias) {
    struct Recorded {
        std::string ip;
        bool ipv4 = false;
        bool loopback = false;
    };
    std::map<std::string, Recorded> recorded;
    std::map<std::string, std::string> devices;
    for (const auto& a : addresses) {
        if (!a.system_name.empty()) devices.try_emplace(a.name, a.system_name);
        if (a.unspecified || a.ipv6_link_local) continue;
        auto [it, fresh] = recorded.try_emplace(a.name, Recorded{a.address, a.ipv4, a.loopback});
        if (!fresh) {
            if (a.ipv4 && !it->second.ipv4) {
                it->second.ip = a.address;
                it->second.ipv4 = true;
            }
            it->second.loopback = it->second.loopback || a.loopback;
        }
    }
    std::vector<Draft> drafts;
    for (const auto& [name, rec] : recorded) {
        Draft d;
        d.name = name;
        d.ip = rec.ip;
        // On Linux a capture device is the interface name itself.
        if (auto dev = devices.find(name); dev != devices.end()) d.captureDevice = dev->second;
        d.isLoopback = rec.loopback || name == "lo";
        const auto row = table.find(name);
        if (!d.isLoopback) {
            auto [v, kind] = virtual_adapter_kind(name, row == table.end() ? nullptr : &row->second);
            d.isVirtual = v;
            d.virtualKind = kind;
        }
        d.isUsb = ascii_lower(name).find("usb") != std::string::npos || (row != table.end() && row->second.is_usb);
        if (row != table.end()) {
            if (!row->second.status.empty()) {
                d.isUp = ascii_iequals(row->second.status, "up");
                d.status = row->second.status;
            }
            if (d.captureDevice.empty()) d.captureDevice = row->second.system_name;
        }
        if (d.isLoopback) d.captureDevice = "lo";
        drafts.push_back(std::move(d));
    }
    for (const auto& entry : table) {
        // Named, not a structured binding: a lambda may not capture a binding in C++20.
        const auto& name = entry.first;
        const auto& row = entry.second;
        const bool known = std::any_of(drafts.begin(), drafts.end(),
                                       [&](const Draft& d) { return ascii_iequals(d.name, name); });
        if (known) continue;
        Draft d;
        d.name = name;
        auto [v, kind] = virtual_adapter_kind(name, &row);
        d.isVirtual = v;
        d.virtualKind = kind;
        d.captureDevice = row.system_name;
        d.status = row.status.empty() ? "Disconnected" : row.status;
        d.isUp = ascii_iequals(row.status, "up");
        drafts.push_back(std::move(d));
    }

    std::map<std::string, std::string> labels;
    for (LinkClass cls : {LinkClass::Wired, LinkClass::WiFi}) {
        std::vector<const Draft*> group;
        for (const auto& d : drafts)
            if (link_class(d) == cls) group.push_back(&d);
        std::stable_sort(group.begin(), group.end(), [&](const Draft* a, const Draft* b) {
            if (cls == LinkClass::Wired && a->isUsb != b->isUsb) return !a->isUsb;
            return a->name < b->name;
        });
        const std::string base = cls == LinkClass::Wired ? "Ethernet" : "Wi-Fi";
        for (std::size_t i = 0; i < group.size(); ++i) {
            std::string label = group.size() == 1 || i == 0 ? base : base + " " + std::to_string(i + 1);
            if (cls == LinkClass::Wired && group[i]->isUsb) label += " - USB adapter";
            labels[group[i]->name] = std::move(label);
        }
    }

    std::vector<NetworkInterface> out;
    for (const auto& d : drafts) {
        NetworkInterface n;
        n.name = d.name;
        n.ip = d.ip;
        n.isUp = d.isUp;
        n.isLoopback = d.isLoopback;
        n.isVirtual = d.isVirtual;
        n.captureDevice = d.captureDevice.empty() ? d.name : d.captureDevice;
        if (auto l = labels.find(d.name); l != labels.end()) n.friendly = l->second;
        else n.friendly = d.isLoopback ? "Loopback" : d.name;
        n.virtualKind = d.virtualKind.empty() && d.isVirtual ? virtual_kind_from_name(d.name) : d.virtualKind;
        n.isDefault = default_alias && !d.isLoopback &&
                      (*default_alias == d.name || (!d.ip.empty() && *default_alias == d.ip));
        n.status = !d.status.empty() ? d.status : d.isUp ? "Up" : "Disconnected";
        out.push_back(std::move(n));
    }
    std::stable_sort(out.begin(), out.end(), [](const NetworkInterface& a, const NetworkInterface& b) {
        if (a.isLoopback != b.isLoopback) return !a.isLoopback;
        if (a.isVirtual != b.isVirtual) return !a.isVirtual;
        if (a.isUp != b.isUp) return a.isUp;
        if (a.isDefault != b.isDefault) return a.isDefault;
        if (a.friendly != b.friendly) return a.friendly < b.friendly;
        return a.name < b.name;
    });
    return out;
}

std::vector<NetworkInterface> list_adapters() {
    std::vector<AddressEntry> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (ifaddrs* i = list; i; i = i->ifa_next) {
            if (!i->ifa_addr || !i->ifa_name) continue;
            const int family = i->ifa_addr->sa_family;
            if (family != AF_INET && family != AF_INET6) continue;
            AddressEntry e;
            e.name = i->ifa_name;
            e.system_name = i->ifa_name;
            char text[INET6_ADDRSTRLEN] = {};
            if (family == AF_INET) {
                const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
                ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
                e.ipv4 = true;
                e.unspecified = a->sin_addr.s_addr == 0;
                e.loopback = (ntohl(a->sin_addr.s_addr) >> 24) == 127;
            } else {
                const auto* a = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
                ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
                e.unspecified = IN6_IS_ADDR_UNSPECIFIED(&a->sin6_addr);
                e.ipv6_link_local = IN6_IS_ADDR_LINKLOCAL(&a->sin6_addr);
                e.loopback = IN6_IS_ADDR_LOOPBACK(&a->sin6_addr);
            }
            e.address = text;
            addresses.push_back(std::move(e));
        }
        ::freeifaddrs(list);
    }
    return list_adapters_from(addresses, read_adapter_table(), default_route_interface());
}

std::optional<std::string> interface_for_destination(std::string_view target_in) {
    const std::string_view target = trim_unicode(target_in);
    if (target.empty() || target.size() > 253) return std::nullopt;
    for (char c : target) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == ':' || c == '%' || c == '-';
        if (!ok) return std::nullopt;
    }
    if (target.front() == '-') return std::nullopt;  // never something `ip` could read as an option
    // `ip route get` takes an address, so a name is resolved first.
    std::string address(target);
    if (!parse_ip_address(address)) {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        if (::getaddrinfo(address.c_str(), nullptr, &hints, &res) != 0 || !res) return std::nullopt;
        char text[INET6_ADDRSTRLEN] = {};
        if (res->ai_family == AF_INET)
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, text, sizeof text);
        else
            ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(res->ai_addr)->sin6_addr, text, sizeof text);
        ::freeaddrinfo(res);
        address = text;
    }
    // `ip` takes no "--"; the address is a resolved literal by now, so it
    // cannot start with "-".
    auto run = run_streaming_command("ip", {"-o", "route", "get", address}, {}, nullptr, kRouteLookupLimit);
    if (!run || run->exit_code != 0) return std::nullopt;
    std::istringstream words(run->output);
    for (std::string w; words >> w;) {
        if (w != "dev") continue;
        std::string dev;
        if (words >> dev && !dev.empty()) return dev;
    }
    return std::nullopt;
}

CaptureNicChoice choose_capture_nic_from(std::vector<NetworkInterface> interfaces,
                                         const std::optional<std::string>& alias, std::string_view host,
                                         bool remember, std::string_view source) {
    CaptureNicChoice c;
    const auto active = [](const NetworkInterface& n) { return n.isUp && !n.ip.empty() && !n.isLoopback; };
    bool remembered = false;
    for (const auto& n : interfaces) {
        if (!active(n)) continue;
        ++c.activeCount;
        if (remember && n.ip == source) remembered = true;
    }
    c.needsPrompt = c.activeCount >= 2 && (source.empty() || !remembered);
    const NetworkInterface* pick = nullptr;
    const auto first = [&](auto pred) -> const NetworkInterface* {
        for (const auto& n : interfaces)
            if (pred(n)) return &n;
        return nullptr;
    };
    if ((alias && is_loopback_name(*alias)) || is_loopback_host(host))
        pick = first([](const NetworkInterface& n) { return n.isLoopback && (n.isUp || !n.ip.empty()); });
    if (!pick && alias) pick = first([&](const NetworkInterface& n) { return n.name == *alias; });
    const auto usable = [](const NetworkInterface& n) {
        return n.isUp && !n.ip.empty() && !n.isLoopback && !n.isVirtual;
    };
    if (!pick) pick = first([&](const NetworkInterface& n) { return usable(n) && n.isDefault; });
    if (!pick) pick = first(usable);
    if (pick) {
        c.suggestedName = pick->name;
        c.suggestedIp = pick->ip;
    }
    c.interfaces = std::move(interfaces);
    return c;
}

CaptureNicChoice choose_capture_nic(std::string_view host, bool remember, std::string_view source) {
    return choose_capture_nic_from(list_adapters(), interface_for_destination(host), host, remember, source);
}

}  // namespace qv::net
