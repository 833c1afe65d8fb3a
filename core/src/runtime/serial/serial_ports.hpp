// Which serial ports the machine has, how a port is opened with a profile's
// line settings, and what the user is told when that fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/serial.hpp"
#include "records/net_records.hpp"
#include "base/result.hpp"

namespace qv::runtime {

// Where the listing looks; tests point it at a small fake tree.
struct SerialListingRoots {
    std::filesystem::path sys = "/sys";
};

// USB-to-serial chip vendors whose ports are offered first.
bool is_preferred_serial_vendor(std::uint16_t vid);

// One enumerated port as a record, or nothing when `all` is off and the port
// is a ttyS the kernel reports as absent (type 0 or unreadable).
std::optional<SerialPortInfo> serial_port_record(const platform::SerialEnumEntry& e, bool all,
                                                 const SerialListingRoots& roots = {});

struct SerialPortSortKey {
    int group = 1;
    std::vector<std::variant<std::string, std::uint64_t>> chunks;
};
SerialPortSortKey serial_port_sort_key(const std::string& name, bool preferred);
// Strict weak order for std::stable_sort.
bool compare_serial_ports(const SerialPortInfo& a, const SerialPortInfo& b);

std::vector<SerialPortInfo> list_serial_ports(bool all, const SerialListingRoots& roots = {});
// The first preferred port, else the first port, else "".
std::string preferred_serial_port(const std::vector<SerialPortInfo>& ports);

std::string port_not_found_text(const std::string& path, const std::vector<std::string>& names);

// The shown error text and its class, from a description of why an open
// failed. `names` is the port list for the not-found text.
std::string serial_open_failure_text(const std::string& path, const std::string& description,
                                     const std::vector<std::string>& names);

Result<platform::SerialSettings> parse_serial_settings(std::uint32_t baud, std::uint8_t data_bits,
                                                       const std::string& parity,
                                                       const std::string& stop_bits,
                                                       const std::string& flow);

// Opens with a 200 ms read time-out; every failure is a whole sentence for
// a person (the `message` of the Error).
Result<std::unique_ptr<platform::SerialPort>> open_serial_port(
    const std::string& path, std::uint32_t baud, std::uint8_t data_bits, const std::string& parity,
    const std::string& stop_bits, const std::string& flow, const SerialListingRoots& roots = {});

std::string serial_line_summary(std::uint32_t baud, std::uint8_t data_bits, const std::string& parity,
                                const std::string& stop_bits, const std::string& flow);

}  // namespace qv::runtime
