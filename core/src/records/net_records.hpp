// Records of the network tools (port scan, ping, trace route) and of the
// host as the page sees it (adapters, serial ports, capture prerequisites,
// the start-up state, a newly made key pair). Writers emit every key in
// table order; an absent optional is null. Readers want every key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/record_traits.hpp"
#include "records/session_tree.hpp"
#include "records/settings.hpp"

namespace qv {

enum class PortState : std::uint8_t { Open, Closed, Filtered };

// One scanned port.
struct PortResult {
    std::uint16_t port = 0;
    PortState state = PortState::Closed;
    std::string service;
    std::string banner;

    bool operator==(const PortResult&) const = default;
};

struct PingResult {
    std::string host;
    bool reachable = false;
    std::uint32_t transmitted = 0;
    std::uint32_t received = 0;
    std::optional<double> avgMs;  // written as null when absent or not finite
    std::string summary;

    bool operator==(const PingResult&) const = default;
};

struct TraceHop {
    std::uint32_t hop = 0;
    std::string address;
    std::string name;
    // One round trip per probe; a value that is not finite is written as null
    // (and read back as NaN) so the list keeps one entry per probe.
    std::vector<double> rttsMs;
    bool timeout = false;
};

struct TraceResult {
    std::string host;
    std::string sourceIp;
    std::string method;
    std::vector<TraceHop> hops;
    std::string summary;
    std::string savedPath;
};

// One network adapter of the host.
struct NetworkInterface {
    std::string name;
    std::string captureDevice;
    std::string friendly;
    std::string ip;
    bool isUp = false;
    bool isLoopback = false;
    bool isVirtual = false;
    std::string virtualKind;
    bool isDefault = false;
    std::string status;

    bool operator==(const NetworkInterface&) const = default;
};

struct SerialPortInfo {
    std::string name;
    std::string detail;
    std::optional<std::uint16_t> vid;  // USB identifiers, when the port has them
    std::optional<std::uint16_t> pid;
    bool preferred = false;

    bool operator==(const SerialPortInfo&) const = default;
};

// One capture prerequisite.
struct ToolCheck {
    std::string id;
    bool ok = false;
    std::string missing;
    std::string command;
    std::string url;
    std::string urlLabel;

    bool operator==(const ToolCheck&) const = default;
};

struct CaptureReadiness {
    bool checked = false;
    bool installed = false;
    std::string path;
    bool ready = false;
    std::string message;
    std::vector<ToolCheck> items;

    bool operator==(const CaptureReadiness&) const = default;
};

// The host's adapters and ports, the answer of an adapter refresh.
struct AdapterSnapshot {
    std::vector<NetworkInterface> interfaces;
    std::string preselectedIp;
    std::vector<SerialPortInfo> serialPorts;
    std::string preferredSerial;
    CaptureReadiness capture;

    bool operator==(const AdapterSnapshot&) const = default;
};

struct CaptureNicChoice {
    std::vector<NetworkInterface> interfaces;
    std::uint64_t activeCount = 0;
    bool needsPrompt = false;
    std::string suggestedName;
    std::string suggestedIp;

    bool operator==(const CaptureNicChoice&) const = default;
};

// What the page receives once at start-up.
struct BootstrapState {
    Settings settings;
    SessionTree sessions;
    std::vector<NetworkInterface> interfaces;
    std::string preselectedIp;
    std::vector<SerialPortInfo> serialPorts;
    std::string preferredSerial;
    std::vector<std::uint32_t> baudRates;
    std::string platform;
    std::string version;
    std::string configDir;
    CaptureReadiness capture;

    bool operator==(const BootstrapState&) const = default;
};

// The answer after a new SSH key pair was made.
struct GeneratedKeyReply {
    std::string path;
    std::string publicKey;

    bool operator==(const GeneratedKeyReply&) const = default;
};

}  // namespace qv

template <>
struct qv::json::EnumNames<qv::PortState> {
    static constexpr std::array<std::pair<qv::PortState, std::string_view>, 3> values{{
        {qv::PortState::Open, "open"},
        {qv::PortState::Closed, "closed"},
        {qv::PortState::Filtered, "filtered"},
    }};
};

QV_RECORD_TRAITS(qv::PortResult);
QV_RECORD_TRAITS(qv::PingResult);
QV_RECORD_TRAITS(qv::TraceHop);
QV_RECORD_TRAITS(qv::TraceResult);
QV_RECORD_TRAITS(qv::NetworkInterface);
QV_RECORD_TRAITS(qv::SerialPortInfo);
QV_RECORD_TRAITS(qv::ToolCheck);
QV_RECORD_TRAITS(qv::CaptureReadiness);
QV_RECORD_TRAITS(qv::AdapterSnapshot);
QV_RECORD_TRAITS(qv::CaptureNicChoice);
QV_RECORD_TRAITS(qv::BootstrapState);
QV_RECORD_TRAITS(qv::GeneratedKeyReply);
