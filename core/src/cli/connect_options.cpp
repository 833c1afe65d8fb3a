// Target, login and serial options, and the saved-session lookup.
#include "cli/connect_options.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>
#include <unistd.h>

#include "cli/messages.hpp"
#include "cli/process.hpp"
#include "platform/terminal_input.hpp"
#include "base/text.hpp"

namespace qv::cli {

namespace {

template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    T v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
    return v;
}

bool all_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The trimmed ASCII-white-space view, as a person's option value is trimmed.
std::string trimmed(std::string_view s) { return std::string(trim_unicode(s)); }

// A --host text that names a serial device.
bool names_serial_device(std::string_view host) {
    const std::string lower = ascii_lower(trim_unicode(host));
    std::string_view rest = lower;
    if (starts_with(rest, "\\\\.\\") || starts_with(rest, "\\\\?\\")) rest.remove_prefix(4);
    if (rest.size() > 3 && starts_with(rest, "com") && all_digits(rest.substr(3))) return true;
    return starts_with(lower, "/dev/tty") || starts_with(lower, "/dev/serial/") || starts_with(lower, "/dev/cu.");
}

std::optional<std::string> first_value(const Args& args, std::initializer_list<std::string_view> names) {
    for (std::string_view n : names) {
        if (auto v = option_value(args, n)) return v;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint16_t> parse_u16(std::string_view text) { return parse_unsigned<std::uint16_t>(text); }
std::optional<std::uint32_t> parse_u32(std::string_view text) { return parse_unsigned<std::uint32_t>(text); }
std::optional<std::uint64_t> parse_u64(std::string_view text) { return parse_unsigned<std::uint64_t>(text); }

std::uint16_t default_port(Protocol protocol) {
    switch (protocol) {
        case Protocol::Ssh: return 22;
        case Protocol::Telnet: return 23;
        case Protocol::Serial: return 0;
    }
    return 22;
}

Result<Protocol> serial_target_options(const Args& args) {
    if (const auto p = option_value(args, "--protocol")) {
        const std::string lower = ascii_lower(*p);
        if (lower == "ssh") return Protocol::Ssh;
        if (lower == "telnet") return Protocol::Telnet;
        if (lower == "serial") return Protocol::Serial;
        return make_error(fmt::format(fmt::runtime(msg::kUnknownProtocol), lower));
    }
    if (first_value(args, {"--serial", "--device", "--baud"})) return Protocol::Serial;
    if (names_serial_device(option_value(args, "--host").value_or(""))) return Protocol::Serial;
    return Protocol::Ssh;
}

Result<ConnectRequest> serial_options(const Args& args) {
    ConnectRequest r;
    r.protocol = Protocol::Serial;
    r.host.clear();
    r.port = 0;
    r.logEnabled = true;
    const std::string device = trimmed(first_value(args, {"--serial", "--device", "--host"}).value_or(""));
    if (device.empty()) return make_error(std::string(msg::kSerialPortRequired));
    r.serialPort = device;
    if (Status st = serial_line_options(args, r, /*port_is_baud=*/true); !st) return st.take_error();
    return r;
}

Status serial_line_options(const Args& args, ConnectRequest& r, bool port_is_baud) {
    const auto baud = port_is_baud ? first_value(args, {"--baud", "--port"}) : option_value(args, "--baud");
    if (baud) {
        const auto n = parse_u32(*baud);
        if (!n) return make_error(fmt::format(fmt::runtime(msg::kBaudNotNumber), *baud));
        if (*n < 1 || *n > 12000000) return make_error(std::string(msg::kBaudRange));
        r.baud = *n;
    }
    if (const auto bits = option_value(args, "--data-bits")) {
        r.dataBits = parse_unsigned<std::uint8_t>(*bits).value_or(8);
    }
    if (const auto v = option_value(args, "--stop-bits")) r.stopBits = *v;
    if (const auto v = option_value(args, "--parity")) r.parity = *v;
    if (const auto v = option_value(args, "--flow")) r.flow = *v;
    return {};
}

Status overlay_serial_options(const Args& args, ConnectRequest& r) {
    const std::string device = trimmed(first_value(args, {"--serial", "--device"}).value_or(""));
    if (!device.empty()) r.serialPort = device;
    return serial_line_options(args, r, /*port_is_baud=*/false);
}

std::optional<std::string> read_stdin_secret_line() {
    const int kept = kept_stdin_fd();
    return platform::read_secret_line(kept >= 0 ? kept : STDIN_FILENO);
}

std::optional<std::string> password_option(const Args& args, const LineReader& read_line) {
    std::optional<std::string> from_stdin;
    if (has_flag(args, "--password-stdin") && read_line) {
        if (auto line = read_line()) {
            while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
            if (!line->empty()) from_stdin = std::move(line);
        }
    }
    if (auto p = option_value(args, "--password"); p && !p->empty()) return p;
    if (from_stdin) return from_stdin;
    if (const char* env = std::getenv("QUIVENLY_PASSWORD"); env != nullptr && *env != '\0') return std::string(env);
    return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> split_host_port(std::string_view text) {
    const std::string_view t = trim_unicode(text);
    if (!t.empty() && t.front() == '[') {
        const auto close = t.find("]:");
        if (close == std::string_view::npos) return std::nullopt;
        return std::pair{std::string(t.substr(1, close - 1)), std::string(t.substr(close + 2))};
    }
    const auto colon = t.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view port = t.substr(colon + 1);
    if (!all_digits(port)) return std::nullopt;
    return std::pair{std::string(t.substr(0, colon)), std::string(port)};
}

HostPort resolve_host_port(std::string_view target, const std::optional<std::string>& port_option,
                           std::uint16_t default_port_value) {
    HostPort out;
    const auto split = split_host_port(target);
    out.host = split ? split->first : trimmed(target);
    if (const auto n = port_option ? parse_u16(*port_option) : std::nullopt) {
        out.port = *n;
    } else if (const auto s = split ? parse_u16(split->second) : std::nullopt) {
        out.port = *s;
    } else {
        out.port = default_port_value;
    }
    return out;
}

Result<ConnectRequest> host_options(const Args& args, bool log_enabled, const LineReader& read_line) {
    auto protocol = serial_target_options(args);
    if (!protocol) return protocol.error();
    if (*protocol == Protocol::Serial) {
        auto r = serial_options(args);
        if (!r) return r;
        r->interactiveShell = true;
        r->logEnabled = log_enabled;
        return r;
    }
    ConnectRequest r;
    r.protocol = *protocol;
    const std::string target = option_value(args, "--host").value_or("");
    std::string host = trimmed(target);
    std::optional<std::string> port_text = first_value(args, {"--port", "-P"});
    if (const auto split = split_host_port(target)) {
        host = split->first;
        if (!port_text) port_text = split->second;
    }
    if (trim_unicode(host).empty()) return make_error(std::string(msg::kAddHost));
    r.host = host;
    r.port = (port_text ? parse_u16(*port_text) : std::nullopt).value_or(default_port(*protocol));
    r.username = option_value(args, "--user").value_or("");
    r.password = password_option(args, read_line).value_or("");
    r.keyPath = first_value(args, {"--key", "-i"}).value_or("");
    r.interactiveShell = true;
    r.logEnabled = log_enabled;
    return r;
}

namespace {

const ConnectRequest* find_in_folder(const Folder& folder, std::string_view name) {
    for (const auto& s : folder.sessions) {
        if (s.name.size() == name.size() && ascii_iequals(s.name, name)) return &s.request;
    }
    for (const auto& f : folder.folders) {
        if (const auto* r = find_in_folder(f, name)) return r;
    }
    return nullptr;
}

}  // namespace

std::optional<ConnectRequest> saved_session_request(const SessionTree& tree, std::string_view name) {
    for (const auto& s : tree.sessions) {
        if (s.name.size() == name.size() && ascii_iequals(s.name, name)) return s.request;
    }
    for (const auto& f : tree.folders) {
        if (const auto* r = find_in_folder(f, name)) return *r;
    }
    return std::nullopt;
}

}  // namespace qv::cli
