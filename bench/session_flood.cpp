// A Telnet flood through a live session's whole road (transport, ring,
// "data" events; logging off, then on as sessions are by default) beside
// socat reading the same flood raw into /dev/null. Goal: the session with
// its rendered log at 0.5x raw or better.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_peer.hpp"
#include "runtime/session/session_open.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kFlood = std::uint64_t(256) << 20;

double raw_socat(std::uint16_t port) {
    const std::string cmd = "socat -u TCP:127.0.0.1:" + std::to_string(port) + " /dev/null";
    const auto t0 = Clock::now();
    const int rc = std::system(cmd.c_str());
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (rc != 0) std::fprintf(stderr, "socat failed (%d)\n", rc);
    return s;
}

double through_session(std::uint16_t port, bool logging, const std::filesystem::path& root) {
    auto [events, receiver] = qv::make_event_channel();
    qv::runtime::RuntimeOptions o;
    o.config_dir = root / (logging ? "config-on" : "config-off");
    o.log_dir = root / "logs";
    o.events = events;
    auto rt = qv::runtime::SessionRuntime::runtime_new(std::move(o));
    qv::ConnectRequest r;
    r.protocol = qv::Protocol::Telnet;
    r.host = "127.0.0.1";
    r.port = port;
    r.logEnabled = logging;
    // The flood ends with the device's hang-up; a reconnect would start it again.
    r.autoReconnect = false;
    const auto t0 = Clock::now();
    auto out = qv::runtime::open_session(rt, r);
    if (!std::holds_alternative<qv::SessionInfo>(out)) {
        std::fprintf(stderr, "open failed: %s\n", std::get<qv::ConnectFailure>(out).message.c_str());
        return 0;
    }
    // The consumer side, as the forwarder would take it.
    std::uint64_t data_events = 0;
    for (;;) {
        auto e = receiver.recv();
        if (!e) break;
        if (std::holds_alternative<qv::events::Data>(*e)) ++data_events;
        if (std::holds_alternative<qv::events::Ended>(*e)) break;
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("  %s: %llu data events\n", logging ? "logging on" : "logging off",
                static_cast<unsigned long long>(data_events));
    return s;
}

}  // namespace

int main() {
    const auto root = std::filesystem::temp_directory_path() / ("qv-flood-bench-" + std::to_string(::getpid()));
    qv::bench::LoopbackServer server(kFlood, {});
    const double mib = static_cast<double>(kFlood) / (1 << 20);
    const double raw = raw_socat(server.port());
    const double off = through_session(server.port(), false, root);
    const double on = through_session(server.port(), true, root);
    std::printf("flood of %.0f MiB over Telnet on loopback\n", mib);
    std::printf("  socat raw    %7.3f s  %8.1f MiB/s\n", raw, mib / raw);
    std::printf("  session      %7.3f s  %8.1f MiB/s  %.2fx raw\n", off, mib / off, raw / off);
    std::printf("  session+log  %7.3f s  %8.1f MiB/s  %.2fx raw (goal >= 0.5x)\n", on, mib / on, raw / on);
    std::filesystem::remove_all(root);
    return 0;
}
