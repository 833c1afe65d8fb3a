// ConnectRequest: the connection profile, and its JSON form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_fields.hpp"

namespace qv {

enum class Protocol : std::uint8_t { Ssh, Telnet, Serial };

// How to reach one device and how its session behaves. Member names are the
// JSON keys. Keys that Settings also carries hold this profile's own value;
// whoever uses them decides how the two combine — the record does no merging.
// password, keyPassphrase, consolePassword and enablePassword are secrets
// held in clear while in memory: whoever stores, logs or shows a profile
// empties them first.
struct ConnectRequest {
    Protocol protocol = Protocol::Ssh;
    std::string host;
    std::uint16_t port = 22;
    std::string username;
    std::string password;
    std::string keyPath;
    std::string keyPassphrase;
    bool rememberKeyPassphrase = false;
    bool acceptChangedHostKey = false;
    std::string hostKeyPolicy;
    bool cliInteractive = false;
    bool cliMode = false;
    bool interactiveShell = true;
    std::string sourceIp;
    std::string captureDevice;
    bool rememberCaptureNic = false;
    std::string serialPort;
    std::uint32_t baud = 9600;
    std::uint8_t dataBits = 8;
    std::string parity = "none";
    std::string stopBits = "1";
    std::string flow = "none";
    bool logEnabled = true;
    bool rawLog = false;
    std::string logPath;
    bool startCapture = false;
    bool captureUnfiltered = false;
    std::uint16_t cols = 80;
    std::uint16_t rows = 24;
    bool rememberPassword = false;
    std::string autoPing;
    std::string autoTrace;
    std::string presence;
    std::string vendor = "auto";
    std::string presenceCommand;
    std::optional<bool> keepaliveEnabled;
    std::uint32_t keepaliveIntervalS = 0;
    std::string keepaliveMode;
    std::string keepalivePayload;
    std::optional<std::uint32_t> linkKeepaliveIntervalS;
    std::optional<std::uint32_t> linkKeepaliveMax;
    std::optional<bool> autoReconnect;
    std::optional<std::uint32_t> autoReconnectMax;
    std::string pty;
    std::uint32_t connectTimeoutS = 0;
    std::uint32_t wallTimeoutS = 0;
    bool traceIo = false;
    std::uint32_t retries = 0;
    std::vector<std::string> hostKeys;
    std::string authMethods;
    bool batch = false;
    std::string knownHosts;
    std::string fontFamily;
    float fontSizePt = 0.0f;
    std::string foreground;
    std::string background;
    std::string cursor;
    bool baudAutosense = false;
    bool wake = false;
    bool noWake = false;
    std::string consoleUser;
    std::string consolePassword;
    std::string terminalType;
    std::optional<bool> legacySsh;
    std::string enablePassword;
    std::vector<std::string> localForwards;
    std::vector<std::string> remoteForwards;
    std::uint16_t dynamicPort = 0;
    bool agentForward = false;
    std::vector<std::string> proxyJumps;
    std::string dcimSource;
    std::string dcimId;
    bool dcimStale = false;
    std::vector<std::string> dcimTags;
    std::string credentialRef;

    // Keys this version does not know, kept and written back after
    // credentialRef in byte order of their names.
    json::Extras further;

    bool operator==(const ConnectRequest&) const = default;
};

// The secret fields of a profile: the one list that every wipe, mask and
// copy of a profile's secrets goes through.
inline constexpr std::array<std::string ConnectRequest::*, 4> kSecretFields = {
    &ConnectRequest::password, &ConnectRequest::enablePassword, &ConnectRequest::keyPassphrase,
    &ConnectRequest::consolePassword};

// The profile's secrets in kSecretFields' order, valid while `r` is.
inline std::array<std::string_view, kSecretFields.size()> secret_texts(const ConnectRequest& r) {
    std::array<std::string_view, kSecretFields.size()> out;
    for (std::size_t i = 0; i < kSecretFields.size(); ++i) out[i] = r.*kSecretFields[i];
    return out;
}

// Texts of the three protocols, as JSON and people see them.
std::string_view protocol_name(Protocol p);

// Readers and writers of the three renderings.
Result<ConnectRequest> connect_request_from_text(std::string_view text);
Result<ConnectRequest> connect_request_from_value(const json::Value& v);
std::string connect_request_pretty(const ConnectRequest& r);
std::string connect_request_compact(const ConnectRequest& r);
json::Value connect_request_value(const ConnectRequest& r);

}  // namespace qv

template <>
struct qv::json::EnumNames<qv::Protocol> {
    static constexpr std::array<std::pair<qv::Protocol, std::string_view>, 3> values{{
        {qv::Protocol::Ssh, "ssh"},
        {qv::Protocol::Telnet, "telnet"},
        {qv::Protocol::Serial, "serial"},
    }};
};

template <>
struct qv::json::RecordTraits<qv::ConnectRequest> {
    static const RecordTable<qv::ConnectRequest>& table();
};
