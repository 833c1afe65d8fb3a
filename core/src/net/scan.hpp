// TCP port scan of one host: full connects, a fixed number in flight,
// service names, short greetings from SSH and Telnet ports, the port-list
// reader and the tab-separated report.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/net_records.hpp"
#include "base/result.hpp"

namespace qv::net {

// What every caller scans when it is given no port list.
inline constexpr std::array<std::uint16_t, 19> kDefaultScanPorts = {
    21, 22, 23, 49, 69, 80, 123, 161, 179, 443, 514, 830, 2222, 3389, 5900, 8080, 8291, 8443, 9443};

// The window's "top100" list, in its own order (830 after 8081).
extern const std::array<std::uint16_t, 100> kTop100Ports;

void push_unique_port(std::vector<std::uint16_t>& ports, std::uint16_t port);
Result<std::vector<std::uint16_t>> parse_port_list(std::string_view text);
std::string_view service_name_for_port(std::uint16_t port);
// A greeting as people read it: Telnet commands removed, at most 160
// characters, control characters as spaces, trimmed.
std::string clean_banner(std::string_view bytes);
std::string format_scan_report(std::string_view host, std::string_view source, std::span<const PortResult> results);

// One full connect; never fails: refused is closed, anything else filtered.
PortResult probe_port(std::string_view host, std::uint16_t port, const std::optional<std::string>& source,
                      std::chrono::milliseconds timeout);

// Probes `ports` with up to `concurrency` (1..128) connects in flight,
// started in list order, the next as soon as one ends; `cancel` is read
// before each start, and a probe that has started runs to its end.
// `on_result` (when given) sees each result, in list order, as soon as it
// and every one before it are done, on the calling thread. The results come
// back sorted by port.
struct ScanOptions {
    std::optional<std::string> source;
    std::chrono::milliseconds timeout{400};
    unsigned concurrency = 32;
    const std::atomic<bool>* cancel = nullptr;
};
Result<std::vector<PortResult>> run_port_scan(std::string_view host, std::span<const std::uint16_t> ports,
                                              const ScanOptions& options,
                                              const std::function<void(const PortResult&)>& on_result = {});

}  // namespace qv::net
