// The settings record's field table and its rules: zoom, same target and the
// recent-connections list.
#include "records/settings.hpp"

#include <algorithm>
#include <cmath>

#include "records/brand.hpp"
#include "base/text.hpp"

namespace qv {

const std::string_view kDefaultFontFamily =
    R"(Consolas, "Cascadia Mono", "DejaVu Sans Mono", "Liberation Mono", monospace)";

std::string Settings::default_log_dir_text() { return logs_folder_under_documents(); }

float zoom_rule(float zoom) {
    if (!std::isfinite(zoom) || !(zoom > 0.0f)) return 1.0f;
    float tenths = std::round(zoom * 10.0f);  // std::round: halves away from zero
    float z = tenths / 10.0f;
    return std::clamp(z, 0.7f, 2.2f);
}

void apply_zoom_rule(Settings& settings) { settings.zoom = zoom_rule(settings.zoom); }

std::string serial_port_key(std::string_view name) {
    std::string_view s = trim_unicode(name);
    constexpr std::string_view kDevicePrefix = R"(\\.\)";
    while (s.substr(0, kDevicePrefix.size()) == kDevicePrefix) s.remove_prefix(kDevicePrefix.size());
    std::string key(s);
    for (char& c : key) {
        if (c == '\\') c = '/';
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

bool same_connection_target(const ConnectRequest& a, const ConnectRequest& b) {
    if (a.protocol != b.protocol) return false;
    if (a.protocol == Protocol::Serial) return serial_port_key(a.serialPort) == serial_port_key(b.serialPort);
    return a.port == b.port && ascii_iequals(trim_unicode(a.host), trim_unicode(b.host));
}

void insert_recent(std::vector<ConnectRequest>& recents, ConnectRequest request) {
    std::vector<ConnectRequest> out;
    out.reserve(std::min(recents.size() + 1, kMaxRecents));
    out.push_back(std::move(request));
    for (auto& r : recents) {
        if (out.size() == kMaxRecents) break;
        bool dup = std::any_of(out.begin(), out.end(),
                               [&](const ConnectRequest& kept) { return same_connection_target(kept, r); });
        if (!dup) out.push_back(std::move(r));
    }
    recents = std::move(out);
}

Result<Settings> settings_from_text(std::string_view text) { return json::from_text<Settings>(text); }
std::string settings_pretty(const Settings& s) { return json::to_pretty(s); }
std::string settings_compact(const Settings& s) { return json::to_compact(s); }

}  // namespace qv

using qv::Settings;

QV_RECORD_TABLE_EXTRAS(Settings, "Settings", &Settings::other,
                field<&Settings::schemaVersion>("schemaVersion"),
                field<&Settings::theme>("theme"),
                field<&Settings::logDir>("logDir"),
                field<&Settings::logEnabledDefault>("logEnabledDefault"),
                field<&Settings::logTimestamps>("logTimestamps"),
                field<&Settings::fontFamily>("fontFamily"),
                field<&Settings::fontSizePt>("fontSizePt"),
                field<&Settings::foreground>("foreground"),
                field<&Settings::background>("background"),
                field<&Settings::cursor>("cursor"),
                field<&Settings::cursorBlink>("cursorBlink"),
                field<&Settings::blankHintSeconds>("blankHintSeconds"),
                field<&Settings::sidebarWidth>("sidebarWidth"),
                field<&Settings::highlightRules>("highlightRules"),
                field<&Settings::recents>("recents"),
                field<&Settings::autoPingOnFailure>("autoPingOnFailure"),
                field<&Settings::autoTraceOnFailure>("autoTraceOnFailure"),
                field<&Settings::hotkeyEnabled>("hotkeyEnabled"),
                field<&Settings::hotkey>("hotkey"),
                field<&Settings::startAtLogin>("startAtLogin"),
                field<&Settings::minimizeToTray>("minimizeToTray"),
                field<&Settings::apiEnabled>("apiEnabled"),
                field<&Settings::apiToken>("apiToken"),
                field<&Settings::apiPort>("apiPort"),
                field<&Settings::scanNoticeAccepted>("scanNoticeAccepted"),
                field<&Settings::welcomeDone>("welcomeDone"),
                field<&Settings::probeSessions>("probeSessions"),
                field<&Settings::openLiveWireshark>("openLiveWireshark"),
                field<&Settings::zoom>("zoom"),
                field<&Settings::keepaliveDefault>("keepaliveDefault"),
                field<&Settings::keepaliveIntervalS>("keepaliveIntervalS"),
                field<&Settings::keepaliveMode>("keepaliveMode"),
                field<&Settings::keepalivePayload>("keepalivePayload"),
                field<&Settings::linkKeepaliveIntervalS>("linkKeepaliveIntervalS"),
                field<&Settings::linkKeepaliveMax>("linkKeepaliveMax"),
                field<&Settings::autoReconnect>("autoReconnect"),
                field<&Settings::autoReconnectMax>("autoReconnectMax"),
                field<&Settings::terminalType>("terminalType"),
                field<&Settings::legacySsh>("legacySsh"),
                field<&Settings::importPromptSeen>("importPromptSeen"),
                field<&Settings::agentWriteHosts>("agentWriteHosts"))
