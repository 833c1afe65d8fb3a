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
inline constexpr std::string_view kSerialNotReading =
    "Serial write failed: the line has taken nothing of the last 64 MiB sent, so these bytes were not queued.";
inline constexpr std::string_view kSshDeviceNotReading =
    "SSH write failed: the device has read nothing of the last 64 MiB sent, so these bytes were not queued.";
inline constexpr std::string_view kTelnetDeviceNotReading =
    "the device has read nothing of the last 64 MiB sent, so these bytes were not queued.";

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

// --- opening and running a session -------------------------------------

inline constexpr std::string_view kTaskStopped = "The connection task stopped before it finished.";
inline constexpr std::string_view kDisconnected = "Disconnected.";
inline constexpr std::string_view kSerialNoCapture = "Serial sessions cannot start a packet capture. Connecting without it.";
inline constexpr std::string_view kUnknownProtocol = "Quivenly opens SSH, Telnet and serial sessions only.";
inline constexpr std::string_view kCredentialRefUnresolved =
    "This session names a stored credential, and nothing here can look it up. Type the password instead.";
inline constexpr std::string_view kNoCheckCommand = "No session-check command is set for this profile.";
inline constexpr std::string_view kCheckNoAnswer = "The device did not answer the session check.";
inline constexpr std::string_view kSftpOnlySsh = "SFTP runs only on SSH sessions.";
inline constexpr std::string_view kBreakSent = "Break sent.";
inline constexpr std::string_view kLinkDown =
    "The connection is down and being restored. Try again once it is back.";
inline constexpr std::string_view kCaptureStopped = "The capture task stopped.";
inline constexpr std::string_view kCaptureLate =
    "The capture started late: dumpcap was not capturing after 3 seconds, so the connection was opened without "
    "waiting for it and its first packets may be missing from the capture file.";

inline std::string log_not_created(std::string_view why) {
    return fmt::format("Logging is on, but the log file could not be created: {}", why);
}
inline std::string telnet_failed_before_banner(std::string_view why) {
    return fmt::format("Telnet session failed before the banner: {}", why);
}
inline std::string telnet_negotiation_failed(std::string_view why) {
    return fmt::format("Telnet negotiation failed: {}", why);
}
inline std::string check_channel_failed(std::string_view why) {
    return fmt::format("Could not open a check channel: {}", why);
}
inline std::string check_rejected(std::string_view why) { return fmt::format("The device rejected the command: {}", why); }
inline std::string sudo_answer_failed(std::string_view why) {
    return fmt::format("Could not answer the sudo prompt: {}", why);
}
inline std::string log_path_outside(std::string_view folder) {
    return fmt::format("The log path must be inside the logs folder ({}). Pick a file there or leave it empty.", folder);
}
inline std::string known_hosts_outside(std::string_view folder) {
    return fmt::format(
        "The known-hosts file must be inside the configuration folder ({}). Pick a file there or leave it empty.",
        folder);
}

// Sign-in on Telnet and serial consoles.
inline constexpr std::string_view kConsoleLineBusy = "The console line is busy. Sending clear line.";
inline constexpr std::string_view kLoginFailedBeforeTyping =
    "The device reported a failed sign-in before Quivenly typed anything. Autologin stopped; sign in by hand.";

}  // namespace qv::runtime::texts
