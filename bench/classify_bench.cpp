// Write classification is on every line an agent types: lines per second
// over 100,000 mixed lines of every family, and time per MiB on one long
// line of 1 and 4 MiB (flat means linear).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "exec/command_class.hpp"

namespace {

using Clock = std::chrono::steady_clock;

int g_sink = 0;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

}  // namespace

int main() {
    const char* vendors[] = {"ios", "junos", "vyos", "nokia", "panos", "linux", "huawei", "baytech",
                             "mikrotik", "fortinet", "tl1", "auto", "nxos"};
    const char* commands[] = {"show running-config | include interface", "conf t", "sh ver",
                              "show version; request system reboot", "ip route get 192.0.2.1",
                              "/ip address print detail", "RTRV-ALM-ALL:::1;", "display current-configuration",
                              "get system status", "uptime && date -u +%s", "terminal length 0",
                              "show log > disk0:x", "snmp-server community public RO"};
    std::vector<std::pair<const char*, std::string>> lines;
    lines.reserve(100000);
    for (std::size_t i = 0; i < 100000; ++i)
        lines.emplace_back(vendors[i % std::size(vendors)], commands[(i / 3) % std::size(commands)]);

    double best = 1e300;
    for (int round = 0; round < 3; ++round) {
        const auto t0 = Clock::now();
        for (const auto& [v, c] : lines) g_sink += static_cast<int>(qv::exec::classify_command_write(v, c));
        best = std::min(best, seconds_since(t0));
    }
    std::printf("mixed lines: %zu in %.3f s = %.2f million lines/s (goal >= 1)\n", lines.size(), best,
                static_cast<double>(lines.size()) / best / 1e6);

    for (const char* vendor : {"ios", "linux", "mikrotik"}) {
        double per_mib[2];
        for (int k = 0; k < 2; ++k) {
            const std::size_t size = (k == 0 ? 1u : 4u) << 20;
            std::string line = "show ";
            while (line.size() < size) line += "a 'b;c' | d\bx ";
            const auto t0 = Clock::now();
            g_sink += static_cast<int>(qv::exec::classify_command_write(vendor, line));
            per_mib[k] = seconds_since(t0) * 1000 / static_cast<double>(size >> 20);
        }
        std::printf("one long line (%s): 1 MiB %.1f ms/MiB, 4 MiB %.1f ms/MiB, ratio %.2f\n", vendor, per_mib[0],
                    per_mib[1], per_mib[1] / per_mib[0]);
    }
    return g_sink == -1;
}
