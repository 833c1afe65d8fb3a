// Keepalive configuration and timing, link-keepalive and reconnect limits,
// and the accepted break duration.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/connect_request.hpp"
#include "base/result.hpp"
#include "records/settings.hpp"

namespace qv::runtime {

enum class KeepaliveMode : std::uint8_t { Protocol, Cli };

// Resolved once when a session starts.
struct KeepaliveConfig {
    std::string payload;              // what a cli keepalive sends
    std::chrono::seconds interval{60};  // 10 to 600
    bool enabled = false;
    KeepaliveMode mode = KeepaliveMode::Protocol;
    Protocol protocol = Protocol::Ssh;
};

// What one keepalive does.
struct KeepaliveAction {
    enum class Kind : std::uint8_t {
        SshIgnore,    // SSH_MSG_IGNORE carrying the 8 bytes "quivenly"
        TelnetNop,    // IAC NOP, written unescaped
        SendPayload,  // `payload` through the normal data path, as if typed
        None,
    };
    Kind kind = Kind::None;
    std::string payload;

    bool operator==(const KeepaliveAction&) const = default;
};

struct ReconnectSettings {
    std::uint32_t link_interval = 15;  // seconds, at most 300; 0 = link keepalive off
    std::uint32_t link_max = 3;        // at most 30
    std::uint32_t reconnect_max = 8;   // 1 to 100
    bool auto_reconnect = true;

    bool operator==(const ReconnectSettings&) const = default;
};

Result<KeepaliveConfig> apply_keepalive(const ConnectRequest& request, bool settings_keepalive_default,
                                        std::uint32_t settings_interval_s, std::string_view settings_mode,
                                        std::string_view settings_payload);

// Backslash escapes of a payload text: \r \n \t \b \0 \\ and \xHH.
std::string keepalive_payload_bytes(std::string_view text);

KeepaliveAction keepalive_action(const KeepaliveConfig& config);
// "keepalive {mode} {interval}s", or empty when nothing would be sent.
std::string keepalive_label(const KeepaliveConfig& config);

// Never while the run loop is busy, before the interval has passed, or
// while the last output line asks for an answer (pager, confirmation,
// sign-in): a stray CR there would answer it.
bool keepalive_due(std::chrono::steady_clock::duration idle, std::chrono::seconds interval, bool busy,
                   std::string_view recent_output);

// Each profile value that is present wins over the settings value.
ReconnectSettings reconnect_settings(const ConnectRequest& request, const Settings& settings);

// Absent means 300 ms; 250 to 5000 ms accepted.
Result<std::uint64_t> break_duration_check(std::optional<std::uint64_t> duration_ms);

}  // namespace qv::runtime
