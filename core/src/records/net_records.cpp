// Field tables of the network-tool and host records.
#include "records/net_records.hpp"

#include <cmath>
#include <limits>

namespace {

using qv::TraceHop;
using qv::json::Value;
using qv::json::Writer;

// rttsMs: finite values as numbers, others as null, so a lost probe keeps
// its place without making the record unreadable.
qv::Status read_rtts(TraceHop& h, const Value& v) {
    if (!v.is_array()) return qv::json::type_error(v, "a sequence");
    h.rttsMs.clear();
    for (const auto& e : v) {
        if (e.is_null()) {
            h.rttsMs.push_back(std::numeric_limits<double>::quiet_NaN());
            continue;
        }
        if (!e.is_number()) return qv::json::type_error(e, "f64");
        h.rttsMs.push_back(e.get<double>());
    }
    return {};
}

void write_rtts(Writer& w, const TraceHop& h) {
    w.begin_array();
    for (double d : h.rttsMs) {
        if (std::isfinite(d)) w.f64(d);
        else w.null();
    }
    w.end_array();
}

}  // namespace

using namespace qv;

QV_RECORD_TABLE(PortResult, "PortResult",
                required_field<&PortResult::port>("port"),
                required_field<&PortResult::state>("state"),
                required_field<&PortResult::service>("service"),
                required_field<&PortResult::banner>("banner"))

QV_RECORD_TABLE(PingResult, "PingResult",
                required_field<&PingResult::host>("host"),
                required_field<&PingResult::reachable>("reachable"),
                required_field<&PingResult::transmitted>("transmitted"),
                required_field<&PingResult::received>("received"),
                required_field<&PingResult::avgMs>("avgMs"),
                required_field<&PingResult::summary>("summary"))

QV_RECORD_TABLE(TraceHop, "TraceHop",
                required_field<&TraceHop::hop>("hop"),
                required_field<&TraceHop::address>("address"),
                required_field<&TraceHop::name>("name"),
                FieldDef<TraceHop>{"rttsMs", &read_rtts, &write_rtts, true},
                required_field<&TraceHop::timeout>("timeout"))

QV_RECORD_TABLE(TraceResult, "TraceResult",
                required_field<&TraceResult::host>("host"),
                required_field<&TraceResult::sourceIp>("sourceIp"),
                required_field<&TraceResult::method>("method"),
                required_field<&TraceResult::hops>("hops"),
                required_field<&TraceResult::summary>("summary"),
                required_field<&TraceResult::savedPath>("savedPath"))

QV_RECORD_TABLE(NetworkInterface, "NetworkInterface",
                required_field<&NetworkInterface::name>("name"),
                required_field<&NetworkInterface::captureDevice>("captureDevice"),
                required_field<&NetworkInterface::friendly>("friendly"),
                required_field<&NetworkInterface::ip>("ip"),
                required_field<&NetworkInterface::isUp>("isUp"),
                required_field<&NetworkInterface::isLoopback>("isLoopback"),
                required_field<&NetworkInterface::isVirtual>("isVirtual"),
                required_field<&NetworkInterface::virtualKind>("virtualKind"),
                required_field<&NetworkInterface::isDefault>("isDefault"),
                required_field<&NetworkInterface::status>("status"))

QV_RECORD_TABLE(SerialPortInfo, "SerialPortInfo",
                required_field<&SerialPortInfo::name>("name"),
                required_field<&SerialPortInfo::detail>("detail"),
                required_field<&SerialPortInfo::vid>("vid"),
                required_field<&SerialPortInfo::pid>("pid"),
                required_field<&SerialPortInfo::preferred>("preferred"))

QV_RECORD_TABLE(ToolCheck, "ToolCheck",
                required_field<&ToolCheck::id>("id"),
                required_field<&ToolCheck::ok>("ok"),
                required_field<&ToolCheck::missing>("missing"),
                required_field<&ToolCheck::command>("command"),
                required_field<&ToolCheck::url>("url"),
                required_field<&ToolCheck::urlLabel>("urlLabel"))

QV_RECORD_TABLE(CaptureReadiness, "CaptureReadiness",
                required_field<&CaptureReadiness::checked>("checked"),
                required_field<&CaptureReadiness::installed>("installed"),
                required_field<&CaptureReadiness::path>("path"),
                required_field<&CaptureReadiness::ready>("ready"),
                required_field<&CaptureReadiness::message>("message"),
                required_field<&CaptureReadiness::items>("items"))

QV_RECORD_TABLE(AdapterSnapshot, "AdapterSnapshot",
                required_field<&AdapterSnapshot::interfaces>("interfaces"),
                required_field<&AdapterSnapshot::preselectedIp>("preselectedIp"),
                required_field<&AdapterSnapshot::serialPorts>("serialPorts"),
                required_field<&AdapterSnapshot::preferredSerial>("preferredSerial"),
                required_field<&AdapterSnapshot::capture>("capture"))

QV_RECORD_TABLE(CaptureNicChoice, "CaptureNicChoice",
                required_field<&CaptureNicChoice::interfaces>("interfaces"),
                required_field<&CaptureNicChoice::activeCount>("activeCount"),
                required_field<&CaptureNicChoice::needsPrompt>("needsPrompt"),
                required_field<&CaptureNicChoice::suggestedName>("suggestedName"),
                required_field<&CaptureNicChoice::suggestedIp>("suggestedIp"))

QV_RECORD_TABLE(BootstrapState, "BootstrapState",
                required_field<&BootstrapState::settings>("settings"),
                required_field<&BootstrapState::sessions>("sessions"),
                required_field<&BootstrapState::interfaces>("interfaces"),
                required_field<&BootstrapState::preselectedIp>("preselectedIp"),
                required_field<&BootstrapState::serialPorts>("serialPorts"),
                required_field<&BootstrapState::preferredSerial>("preferredSerial"),
                required_field<&BootstrapState::baudRates>("baudRates"),
                required_field<&BootstrapState::platform>("platform"),
                required_field<&BootstrapState::version>("version"),
                required_field<&BootstrapState::configDir>("configDir"),
                required_field<&BootstrapState::capture>("capture"))

QV_RECORD_TABLE(GeneratedKeyReply, "GeneratedKeyReply",
                required_field<&GeneratedKeyReply::path>("path"),
                required_field<&GeneratedKeyReply::publicKey>("publicKey"))
