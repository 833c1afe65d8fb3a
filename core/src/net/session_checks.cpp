// Profile validation texts.
#include "net/session_checks.hpp"

#include <fmt/format.h>

#include "exec/device_text.hpp"
#include "net/netinfo.hpp"

namespace qv::net {

namespace {

// Any Unicode white space, inner ones included.
bool has_white_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = 1;
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0xF0) len = 4;
        else if (c >= 0xE0) len = 3;
        else if (c >= 0xC0) len = 2;
        std::string_view ch = s.substr(i, len);
        if (exec::trim(ch).empty()) return true;
        i += len;
    }
    return false;
}

}  // namespace

std::optional<std::string> validate_session_profile(const ConnectRequest& r) {
    if (r.protocol == Protocol::Serial) {
        if (exec::trim(r.serialPort).empty())
            return "Serial port is required. Pick one from the list or type a device path.";
        if (r.baud < 1 || r.baud > 12'000'000) return "Baud rate must be between 1 and 12000000.";
        if (r.dataBits < 5 || r.dataBits > 8) return "Data bits must be 5, 6, 7, or 8.";
        return std::nullopt;
    }
    if (exec::trim(r.host).empty()) return "Host is required.";
    if (auto problem = net::host_control_problem(r.host)) return problem;
    if (has_white_space(r.host)) return "Host cannot contain spaces.";
    if (r.port == 0) return "Port must be between 1 and 65535.";
    if (!r.sourceIp.empty() && !net::parse_ip_address(r.sourceIp))
        return fmt::format("Source IP \u201c{}\u201d is not a valid address.", r.sourceIp);
    return std::nullopt;
}

std::string connect_timeout_message(Protocol protocol, std::string_view host, std::uint16_t port) {
    if (protocol == Protocol::Serial)
        return "Timed out waiting for the serial port. Check the baud rate, or turn on baud autosense and wake.";
    return fmt::format("Connection to {}:{} timed out. A firewall may be dropping the packets.", host, port);
}

void strip_unsaved_secrets(ConnectRequest& r) {
    bool has_ref = !exec::trim(r.credentialRef).empty();
    if (!r.rememberPassword || has_ref) r.password.clear();
    if (has_ref) r.rememberPassword = false;
    r.keyPassphrase.clear();
    r.consolePassword.clear();
    r.enablePassword.clear();
    r.acceptChangedHostKey = false;
}

}  // namespace qv::net