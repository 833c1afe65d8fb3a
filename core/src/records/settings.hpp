// Settings: the one application-wide settings record, the whole of
// "settings.json" and the settings object the page reads and saves. Keys the
// reader does not know are kept and written back after the named ones.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/config_records.hpp"
#include "records/connect_request.hpp"
#include "records/record_traits.hpp"

namespace qv {

// Consolas, "Cascadia Mono", "DejaVu Sans Mono", "Liberation Mono", monospace
extern const std::string_view kDefaultFontFamily;

// At most this many recent connections are kept.
inline constexpr std::size_t kMaxRecents = 8;

struct Settings {
    std::uint32_t schemaVersion = 1;
    std::string theme = "dark";
    std::string logDir = default_log_dir_text();
    bool logEnabledDefault = true;
    bool logTimestamps = false;
    std::string fontFamily{kDefaultFontFamily};
    float fontSizePt = 12.0f;
    std::string foreground = "#00FF00";
    std::string background = "#000000";
    std::string cursor = "#00FF00";
    bool cursorBlink = true;
    std::uint32_t blankHintSeconds = 4;
    float sidebarWidth = 260.0f;
    std::vector<HighlightRule> highlightRules = default_highlight_rules();
    std::vector<ConnectRequest> recents;  // newest first
    bool autoPingOnFailure = false;
    bool autoTraceOnFailure = false;
    bool hotkeyEnabled = true;
    std::string hotkey;
    bool startAtLogin = false;
    bool minimizeToTray = false;
    bool apiEnabled = false;
    std::string apiToken;  // a secret; empty until a token is made
    std::uint16_t apiPort = 47321;
    bool scanNoticeAccepted = false;
    bool welcomeDone = false;
    bool probeSessions = false;
    bool openLiveWireshark = false;
    float zoom = 1.0f;
    bool keepaliveDefault = false;
    std::uint32_t keepaliveIntervalS = 60;
    std::string keepaliveMode;
    std::string keepalivePayload;
    std::uint32_t linkKeepaliveIntervalS = 15;
    std::uint32_t linkKeepaliveMax = 3;
    bool autoReconnect = true;
    std::uint32_t autoReconnectMax = 8;
    std::string terminalType = "xterm-256color";
    bool legacySsh = false;
    bool importPromptSeen = false;
    std::vector<std::string> agentWriteHosts;

    // Keys this version does not know, written back in byte order of their
    // names after agentWriteHosts.
    json::Extras other;

    bool operator==(const Settings&) const = default;

    // The default logs folder as text: the default of logDir.
    static std::string default_log_dir_text();
};

// The zoom rule: a zoom that is not a positive finite number becomes 1.0;
// any other is rounded to one decimal (in 32-bit float arithmetic, halves away
// from zero) and held within 0.7 to 2.2. The store applies it after every load
// and before every write.
float zoom_rule(float zoom);
void apply_zoom_rule(Settings& settings);

// A serial port name as a comparison key: surrounding white space removed,
// every leading "\\.\" device prefix removed, backslashes turned into
// forward slashes and ASCII letters lowered, so "COM3" and "\\.\com3" match.
std::string serial_port_key(std::string_view name);

// Whether two profiles name the same target: the same protocol and, for
// serial, the same serial_port_key; otherwise the same trimmed host (ASCII
// case ignored) and port.
bool same_connection_target(const ConnectRequest& a, const ConnectRequest& b);

// Puts `request` first in `recents`, drops every later entry that names the
// same target as an earlier one and keeps at most kMaxRecents entries. What
// of the profile an entry keeps is the caller's business.
void insert_recent(std::vector<ConnectRequest>& recents, ConnectRequest request);

Result<Settings> settings_from_text(std::string_view text);
std::string settings_pretty(const Settings& s);
std::string settings_compact(const Settings& s);

}  // namespace qv

QV_RECORD_TRAITS(qv::Settings);
