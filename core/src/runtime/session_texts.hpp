// Sentences the session transports, keepalive and terminal rules show to a
// person, in one place so tests compare them byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace qv::runtime::texts {

inline constexpr std::string_view kNoShell = "This connection has no interactive shell.";
inline constexpr std::string_view kSerialClosed = "Serial port is closed.";
inline constexpr std::string_view kRemoteOnlySsh = "Remote commands run only on SSH.";
inline constexpr std::string_view kSerialBreakUnfinished = "Serial break did not finish.";

inline std::string telnet_write_failed(std::string_view why) { return fmt::format("Telnet write failed: {}", why); }
inline std::string telnet_keepalive_failed(std::string_view why) { return fmt::format("Telnet keepalive failed: {}", why); }
inline std::string telnet_break_failed(std::string_view why) { return fmt::format("Telnet break failed: {}", why); }
inline std::string ssh_keepalive_failed(std::string_view why) { return fmt::format("SSH keepalive failed: {}", why); }

inline std::string unknown_terminal_type(std::string_view t) {
    return fmt::format("Unknown terminal type \"{}\". Use xterm-256color, vt100, vt220, or ansi.", t);
}

inline std::string keepalive_interval_range(std::uint64_t s) {
    return fmt::format("Keepalive interval must be from 10 to 600 seconds. {} is outside that range.", s);
}
inline std::string keepalive_mode_unknown(std::string_view m) {
    return fmt::format("Keepalive mode \"{}\" is not protocol or cli.", m);
}

inline std::string break_too_short(std::uint64_t ms) {
    return fmt::format("Break duration must be at least 250 ms so the device can see it. {} ms is too short.", ms);
}
inline std::string break_too_long(std::uint64_t ms) {
    return fmt::format("Break duration must be 5000 ms or less. {} ms would hold the line too long.", ms);
}

}  // namespace qv::runtime::texts
