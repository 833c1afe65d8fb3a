// Traceroute through the system's traceroute program, its hops and one
// sentence on where the path ends; a single TCP connect when no trace
// program can run.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "records/net_records.hpp"
#include "base/result.hpp"

namespace qv::net {

using LineFn = std::function<void(const std::string&)>;

// Never fails: every problem is the result's summary.
TraceResult run_traceroute(std::string_view host, std::string_view source, std::uint16_t port,
                           const std::atomic<bool>* cancel, const LineFn& on_line = {});

struct TraceCommand {
    std::string program;
    std::vector<std::string> args;
};
std::vector<TraceCommand> trace_commands(std::string_view host);
std::optional<TraceResult> run_system_trace(std::string_view host, std::string_view source, const LineFn& on_line,
                                            const std::atomic<bool>* cancel);

std::vector<TraceHop> parse_trace_hops(std::string_view output);
// `resolved` (when not empty) is the address the trace program resolved the
// host to: a hop with that address reaches a host given by name.
std::string trace_summary(std::string_view host, const std::vector<TraceHop>& hops, std::string_view resolved = {});
bool trace_target_matches(std::string_view host, std::string_view candidate);
bool is_loopback_target(std::string_view text);
TraceResult tcp_probe(std::string_view host, std::string_view source, std::uint16_t port);
TraceResult cancelled_trace_result(std::string_view host, std::string_view source);
std::string format_trace_report(const TraceResult& result);

}  // namespace qv::net
