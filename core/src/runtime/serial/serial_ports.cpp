// Serial port listing, opening and open-failure texts.
#include "runtime/serial/serial_ports.hpp"

#include "runtime/serial/serial_texts.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <limits>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace qv::runtime {

namespace T = serial_text;

namespace {

std::string trim(std::string_view s) { return std::string(ascii_trim(s)); }

bool contains(const std::string& hay, const char* needle) { return hay.find(needle) != std::string::npos; }

// A needle that ends in an error number matches only that whole number:
// "os error 2" is not found inside "os error 25".
bool contains_term(const std::string& hay, std::string_view needle) {
    const bool numeric = !needle.empty() && std::isdigit(static_cast<unsigned char>(needle.back()));
    for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) {
        auto after = at + needle.size();
        if (!numeric || after == hay.size() || !std::isdigit(static_cast<unsigned char>(hay[after]))) return true;
    }
    return false;
}

bool contains_any(const std::string& hay, std::initializer_list<const char*> needles) {
    for (const char* n : needles) {
        if (contains_term(hay, n)) return true;
    }
    return false;
}

std::string last_path_part(const std::string& name) {
    auto cut = name.find_last_of("/\\");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

bool is_ttys_digits(const std::string& part) {
    if (part.size() <= 4 || part.compare(0, 4, "ttyS") != 0) return false;
    return std::all_of(part.begin() + 4, part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A ttyS the kernel registered but found no UART for reads type 0.
bool ttys_present(const std::string& part, const SerialListingRoots& roots) {
    std::error_code ec;
    auto dir = roots.sys / "class" / "tty";
    if (!std::filesystem::is_directory(dir, ec)) return true;
    std::ifstream in(dir / part / "type");
    if (!in) return false;
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    s = trim(s);
    if (s.empty()) return false;
    long long v = 0;
    std::size_t i = 0;
    bool neg = false;
    if (s[0] == '-' || s[0] == '+') {
        neg = s[0] == '-';
        i = 1;
    }
    if (i == s.size()) return false;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
        if (v > std::numeric_limits<int>::max()) return false;
    }
    if (neg) v = -v;
    return v != 0;
}

// The line-filter of library error texts: drops lines that read like
// internals rather than a reason.
bool keep_error_line(const std::string& line) {
    std::string l = ascii_lower(line);
    return !(contains(l, " stage ") || l.rfind("stage ", 0) == 0 || contains(l, "{") ||
             contains(l, ".rs:") || contains(l, "debug"));
}

std::string shown_error(const std::string& description) {
    std::string out;
    std::istringstream in(description);
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || !keep_error_line(line)) continue;
        if (!out.empty()) out += "\n";
        out += line;
    }
    return out;
}

std::vector<std::string> names_of(const std::vector<SerialPortInfo>& ports) {
    std::vector<std::string> names;
    names.reserve(ports.size());
    for (const auto& p : ports) names.push_back(p.name);
    return names;
}

}  // namespace

bool is_preferred_serial_vendor(std::uint16_t vid) {
    return vid == 0x0403 || vid == 0x067B || vid == 0x1A86 || vid == 0x10C4;
}

std::optional<SerialPortInfo> serial_port_record(const platform::SerialEnumEntry& e, bool all,
                                                 const SerialListingRoots& roots) {
    if (!all) {
        std::string part = last_path_part(e.path);
        if (is_ttys_digits(part) && !ttys_present(part, roots)) return std::nullopt;
    }
    SerialPortInfo info;
    info.name = e.path;
    switch (e.kind) {
    case platform::SerialKind::Pci: info.detail = "PCI serial"; break;
    case platform::SerialKind::Bluetooth: info.detail = "Bluetooth"; break;
    case platform::SerialKind::Unknown: info.detail = "Serial device"; break;
    case platform::SerialKind::Usb: {
        std::vector<std::string> parts;
        if (!e.manufacturer.empty()) parts.push_back(e.manufacturer);
        if (!e.product.empty()) parts.push_back(e.product);
        std::uint16_t vid = e.vid.value_or(0);
        std::uint16_t pid = e.pid.value_or(0);
        parts.push_back(fmt::format("USB {:04x}:{:04x}", vid, pid));
        info.detail = fmt::format("{}", fmt::join(parts, " · "));
        info.vid = vid;
        info.pid = pid;
        info.preferred = is_preferred_serial_vendor(vid);
        break;
    }
    }
    return info;
}

SerialPortSortKey serial_port_sort_key(const std::string& name, bool preferred) {
    SerialPortSortKey key;
    std::string part = ascii_lower(last_path_part(name));
    key.group = (preferred || contains(part, "ttyusb") || contains(part, "ttyacm")) ? 0 : 1;
    std::size_t i = 0;
    while (i < part.size()) {
        bool digit = std::isdigit(static_cast<unsigned char>(part[i])) != 0;
        std::size_t j = i;
        while (j < part.size() && (std::isdigit(static_cast<unsigned char>(part[j])) != 0) == digit) ++j;
        if (digit) {
            std::uint64_t v = 0;
            constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
            for (std::size_t k = i; k < j; ++k) {
                std::uint64_t d = static_cast<std::uint64_t>(part[k] - '0');
                v = (v > (kMax - d) / 10) ? kMax : v * 10 + d;
            }
            key.chunks.emplace_back(v);
        } else {
            key.chunks.emplace_back(part.substr(i, j - i));
        }
        i = j;
    }
    return key;
}

bool compare_serial_ports(const SerialPortInfo& a, const SerialPortInfo& b) {
    auto ka = serial_port_sort_key(a.name, a.preferred);
    auto kb = serial_port_sort_key(b.name, b.preferred);
    if (ka.group != kb.group) return ka.group < kb.group;
    std::size_t n = std::min(ka.chunks.size(), kb.chunks.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto& x = ka.chunks[i];
        const auto& y = kb.chunks[i];
        if (x.index() != y.index()) return x.index() < y.index();  // text before number
        if (x != y) return x < y;  // bytes then length for text; value for numbers
    }
    return ka.chunks.size() < kb.chunks.size();
}

std::vector<SerialPortInfo> list_serial_ports(bool all, const SerialListingRoots& roots) {
    std::vector<SerialPortInfo> out;
    for (const auto& e : platform::enumerate_serial_ports(roots.sys)) {
        if (auto r = serial_port_record(e, all, roots)) out.push_back(std::move(*r));
    }
    std::stable_sort(out.begin(), out.end(), compare_serial_ports);
    return out;
}

std::string preferred_serial_port(const std::vector<SerialPortInfo>& ports) {
    for (const auto& p : ports) {
        if (p.preferred) return p.name;
    }
    return ports.empty() ? std::string() : ports.front().name;
}

std::string port_not_found_text(const std::string& path, const std::vector<std::string>& names) {
    std::string p = trim(path);
    if (p.empty()) p = T::kThatPort;
    std::string list = names.empty() ? std::string(T::kNoPorts)
                                     : fmt::format(fmt::runtime(T::kAvailable), fmt::join(names, ", "));
    return fmt::format(fmt::runtime(T::kNotFound), p, list);
}

std::string serial_open_failure_text(const std::string& path, const std::string& description,
                                     const std::vector<std::string>& names) {
    const std::string error = shown_error(description);
    const std::string d = ascii_lower(description);
    if (contains_any(d, {"permission", "access is denied", "errno 13", "os error 13", "eacces",
                         "operation not permitted"})) {
        return error + T::kPermission;
    }
    if (contains_any(d, {"unplugged", "disconnected", "no such device", "device not configured",
                         "input/output error", "os error 5", "os error 6"})) {
        return fmt::format(fmt::runtime(T::kDisappeared), path) + port_not_found_text(path, names);
    }
    if (contains_any(d, {"cannot find the file", "could not find the file", "no such file", "os error 2",
                         "error 2", "enoent", "not found"})) {
        return port_not_found_text(path, names);
    }
    if (contains_any(d, {"busy", "resource busy", "in use"})) {
        return error + T::kBusy;
    }
    return (error.empty() ? std::string(T::kCouldNotOpen) : error) + T::kCheckSettings;
}

Result<platform::SerialSettings> parse_serial_settings(std::uint32_t baud, std::uint8_t data_bits,
                                                       const std::string& parity,
                                                       const std::string& stop_bits,
                                                       const std::string& flow) {
    platform::SerialSettings s;
    s.baud = baud;
    if (data_bits < 5 || data_bits > 8) return make_error(T::kDataBits);
    s.data_bits = data_bits;
    std::string p = ascii_lower(parity);
    if (p == "n" || p == "none") s.parity = platform::Parity::None;
    else if (p == "o" || p == "odd") s.parity = platform::Parity::Odd;
    else if (p == "e" || p == "even") s.parity = platform::Parity::Even;
    else return make_error(T::kParity);
    // Stop bits are compared as given: "ONE" is not a spelling we accept.
    if (stop_bits == "1" || stop_bits == "one") s.stop_bits = platform::StopBits::One;
    else if (stop_bits == "2" || stop_bits == "two") s.stop_bits = platform::StopBits::Two;
    else return make_error(T::kStopBits);
    std::string f = ascii_lower(flow);
    if (f == "n" || f == "none") s.flow = platform::FlowControl::None;
    else if (f == "xon" || f == "soft" || f == "xonxoff" || f == "software") s.flow = platform::FlowControl::Software;
    else if (f == "hard" || f == "rtscts" || f == "hardware") s.flow = platform::FlowControl::Hardware;
    else return make_error(T::kFlow);
    s.read_timeout = std::chrono::milliseconds(200);
    return s;
}

Result<std::unique_ptr<platform::SerialPort>> open_serial_port(
    const std::string& path, std::uint32_t baud, std::uint8_t data_bits, const std::string& parity,
    const std::string& stop_bits, const std::string& flow, const SerialListingRoots& roots) {
    auto settings = parse_serial_settings(baud, data_bits, parity, stop_bits, flow);
    if (!settings) return settings.take_error();
    auto port = platform::SerialPort::open(path, *settings);
    if (port) return std::move(port).value();
    const std::string& description = port.error().message;
    return make_error(serial_open_failure_text(path, description, names_of(list_serial_ports(false, roots))),
                      "serial_open", description);
}

std::string serial_line_summary(std::uint32_t baud, std::uint8_t data_bits, const std::string& parity,
                                const std::string& stop_bits, const std::string& flow) {
    std::string p = ascii_lower(parity);
    const char* letter = p == "odd" ? "O" : p == "even" ? "E" : "N";
    std::string f = ascii_lower(flow);
    const char* flow_text = (f == "xon" || f == "soft" || f == "xonxoff" || f == "software") ? "xon/xoff"
                            : (f == "hard" || f == "rtscts" || f == "hardware")            ? "rts/cts"
                                                                                            : "no flow";
    return fmt::format("{} {}{}{} {}", baud, data_bits, letter, stop_bits, flow_text);
}

}  // namespace qv::runtime
