// The network-tool panel: adapters, capture readiness and adapter choice,
// ping and trace with their lines streamed to the page, the port scan with
// its clamps, and the saved text reports of traces and scans.
#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>

#include <arpa/inet.h>
#include <fmt/format.h>

#include "bridge/built_commands.hpp"
#include "bridge/command_handler.hpp"
#include "net/adapters.hpp"
#include "net/capture.hpp"
#include "net/capture_tools.hpp"
#include "net/ping.hpp"
#include "net/scan.hpp"
#include "net/trace.hpp"
#include "platform/atomic_file.hpp"
#include "runtime/logs/program_log.hpp"
#include "runtime/logs/session_log.hpp"
#include "runtime/serial/serial_ports.hpp"
#include "runtime/session/session_runtime.hpp"
#include "store/store.hpp"

namespace qv::app {

namespace {

namespace fs = std::filesystem;

bool is_ip_literal(const std::string& text) {
    unsigned char buf[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, text.c_str(), buf) == 1 || ::inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

}  // namespace

std::uint64_t scan_timeout_ms(std::uint64_t asked) { return std::clamp<std::uint64_t>(asked, 100, 5000); }

unsigned scan_concurrency(std::uint64_t asked) {
    return static_cast<unsigned>(std::clamp<std::uint64_t>(asked, 1, 128));
}

std::string report_host_part(std::string_view host) {
    std::string out;
    for (char c : host) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.';
        out.push_back(keep ? c : '_');
    }
    return out;
}

// Saves a trace or scan report beside the logs; answers the path whether or
// not the write worked.
std::string write_tool_result_file(const runtime::SessionRuntime& rt, std::string_view host, std::string_view kind,
                                   std::string_view report) {
    fs::path folder = store::load_settings(rt.config_dir()).logDir;
    if (folder.empty()) folder = rt.settings().log_dir;
    std::error_code ec;
    fs::create_directories(folder, ec);
    const std::string stem = fmt::format("{}_{}_{}", runtime::log_file_name(), report_host_part(host), kind);
    // A report saved in the same second as another gets a name of its own.
    auto saved = platform::write_new_file(folder, stem, ".txt", report);
    return saved ? saved->string() : (folder / (stem + ".txt")).string();
}

namespace {

AdapterSnapshot build_adapter_snapshot(const AppStateView& state) {
    const auto start = std::chrono::steady_clock::now();
    auto step = [&](std::string_view name) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        runtime::write_log_line(state.log_dir, fmt::format("startup {} {}ms", name, ms.count()));
    };
    AdapterSnapshot s;
    s.interfaces = net::list_adapters();
    for (const auto& i : s.interfaces)
        if (i.isDefault && !i.ip.empty()) s.preselectedIp = i.ip;
    step("nics");
    s.serialPorts = runtime::list_serial_ports(false);
    s.preferredSerial = runtime::preferred_serial_port(s.serialPorts);
    step("ports");
    if (auto cached = net::cached_capture_readiness()) s.capture = *cached;
    return s;
}

std::function<void(const std::string&)> line_emitter(const AppStateView& state, std::string kind) {
    return [&state, kind](const std::string& line) { emit_page_event(state, events::ToolRow{kind, line}); };
}

}  // namespace

Result<std::string> scan_command(const CommandContext& ctx, const CommandArgs& a) {
    const AppStateView& state = ctx.state;
    NetworkToolFlags& flags = ctx.flags;
    const std::string host = a.text("host");
    const std::string ports_text = a.text("ports");
    const std::string source = a.text("sourceIp");
    std::vector<std::uint16_t> ports;
    bool blank = true;
    for (char c : ports_text) blank = blank && (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f');
    if (blank) {
        ports.assign(net::kDefaultScanPorts.begin(), net::kDefaultScanPorts.end());
    } else if (ports_text == "top100") {
        ports.assign(net::kTop100Ports.begin(), net::kTop100Ports.end());
    } else {
        auto parsed = net::parse_port_list(ports_text);
        if (!parsed) return parsed.error();
        ports = std::move(*parsed);
    }
    if (!source.empty() && !is_ip_literal(source))
        return make_error(fmt::format("\xE2\x80\x9C{}\xE2\x80\x9D is not an IP address.", source));
    flags.scan_cancel = false;
    net::ScanOptions options;
    if (!source.empty()) options.source = source;
    options.timeout = std::chrono::milliseconds(scan_timeout_ms(a.integer("timeoutMs")));
    options.concurrency = scan_concurrency(a.integer("concurrency"));
    options.cancel = &flags.scan_cancel;
    auto rows = net::run_port_scan(host, ports, options);
    if (!rows) return rows.error();
    const std::string saved =
        write_tool_result_file(*state.runtime, host, "scan", net::format_scan_report(host, source, *rows));
    std::uint64_t open = 0;
    for (const auto& r : *rows) open += r.state == PortState::Open ? 1 : 0;
    const bool cancelled = flags.scan_cancel.load();
    // Keys in the order of a key-sorted map.
    return fmt::format("{{\"cancelled\":{},\"openCount\":{},\"rows\":{},\"savedPath\":{}}}",
                       cancelled ? "true" : "false", open, json::to_compact(*rows), json_text_value(saved));
}

Result<std::string> refresh_adapters_command(const CommandContext& ctx, const CommandArgs&) {
    try {
        return json::to_compact(build_adapter_snapshot(ctx.state));
    } catch (const std::exception& e) {
        return make_error(fmt::format("The adapter list could not be read: {}", e.what()));
    }
}

Result<std::string> capture_prerequisites_command(const CommandContext&, const CommandArgs& a) {
    try {
        return json::to_compact(net::check_capture_readiness(a.flag("force")));
    } catch (const std::exception&) {
        return json::to_compact(CaptureReadiness{});
    }
}

Result<std::string> capture_nics_command(const CommandContext&, const CommandArgs& a) {
    try {
        return json::to_compact(net::choose_capture_nic(a.text("host"), a.flag("remember"), a.text("sourceIp")));
    } catch (const std::exception&) {
        return json::to_compact(CaptureNicChoice{});
    }
}

Result<std::string> ping_command(const CommandContext& ctx, const CommandArgs& a) {
    ctx.flags.ping_cancel = false;
    try {
        return json::to_compact(net::run_ping(a.text("host"), &ctx.flags.ping_cancel, line_emitter(ctx.state, "ping")));
    } catch (const std::exception&) {
        return make_error("Ping could not be started.");
    }
}

Result<std::string> trace_command(const CommandContext& ctx, const CommandArgs& a) {
    ctx.flags.trace_cancel = false;
    TraceResult result;
    try {
        result = net::run_traceroute(a.text("host"), a.text("sourceIp"), a.u16("port"), &ctx.flags.trace_cancel,
                                     line_emitter(ctx.state, "trace"));
    } catch (const std::exception&) {
        return make_error("Traceroute could not be started.");
    }
    result.savedPath =
        write_tool_result_file(*ctx.state.runtime, result.host, "trace", net::format_trace_report(result));
    return json::to_compact(result);
}

Result<std::string> open_in_wireshark_command(const CommandContext&, const CommandArgs& a) {
    return null_reply(net::open_capture_file(a.text("path")));
}

}  // namespace qv::app
