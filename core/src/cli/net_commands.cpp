// The network-tool subcommands.
#include "cli/net_commands.hpp"

#include <fmt/format.h>

#include "cli/output.hpp"
#include "net/netinfo.hpp"
#include "net/ping.hpp"
#include "net/scan.hpp"
#include "net/trace.hpp"

namespace qv::cli {

namespace {

// A port of at most 65535 with one optional "+"; anything else is 443.
std::uint16_t trace_port(const std::optional<std::string>& text) {
    if (!text) return 443;
    std::string_view s = *text;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.size() > 5) return 443;
    unsigned v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return 443;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return v > 65535 ? 443 : static_cast<std::uint16_t>(v);
}

}  // namespace

int run_scan_command(const Args& args) {
    const std::string host = option_value(args, "--host").value_or("");
    std::vector<std::uint16_t> ports(net::kDefaultScanPorts.begin(), net::kDefaultScanPorts.end());
    if (auto text = option_value(args, "--ports")) {
        auto parsed = net::parse_port_list(*text);
        if (!parsed) {
            write_err(parsed.error().message + "\n");
            return 2;
        }
        ports = std::move(parsed).value();
    }
    net::ScanOptions options;  // 400 ms a port, 32 at once, no source address
    std::size_t open = 0;
    auto results = net::run_port_scan(host, ports, options, [&](const PortResult& r) {
        if (r.state != PortState::Open) return;
        ++open;
        print_line_flush(fmt::format("{}\topen\t{}", r.port, r.service));
    });
    if (!results) {
        write_err(results.error().message + "\n");
        return 1;
    }
    write_out(fmt::format("{} open of {} checked on {}\n", open, results->size(), host));
    return 0;
}

int run_ping_command(const Args& args) {
    const std::string host = option_value(args, "--host").value_or("127.0.0.1");
    const PingResult r = net::run_ping(host, nullptr, [](const std::string& line) { print_line_flush(line); });
    write_out(r.summary + "\n");
    flush_out();
    return r.reachable ? 0 : 1;
}

int run_trace_command(const Args& args) {
    const std::string host = option_value(args, "--host").value_or("");
    const std::string source = option_value(args, "--source").value_or("");
    const TraceResult r = net::run_traceroute(host, source, trace_port(option_value(args, "--port")), nullptr);
    write_out(r.summary + "\n");
    flush_out();
    return 0;
}

}  // namespace qv::cli
