// 1,000 idle Telnet sessions open at once: resident memory per session
// beyond the output rings. Goal: 300 KiB or less each.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_peer.hpp"
#include "runtime/session/output_buffer.hpp"
#include "runtime/session/session_open.hpp"

namespace {

constexpr int kSessions = 1000;

double rss_kib() {
    std::ifstream f("/proc/self/statm");
    long pages = 0, resident = 0;
    f >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1024.0;
}

}  // namespace

int main() {
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);

    const auto root = std::filesystem::temp_directory_path() / ("qv-idle-bench-" + std::to_string(::getpid()));
    qv::bench::LoopbackServer server(0, "R1>");
    auto [events, receiver] = qv::make_event_channel();
    qv::runtime::RuntimeOptions o;
    o.config_dir = root / "config";
    o.log_dir = root / "logs";
    o.events = events;
    auto rt = qv::runtime::SessionRuntime::runtime_new(std::move(o));
    std::thread drain([&r = receiver] {
        while (r.recv()) {
        }
    });

    qv::ConnectRequest r;
    r.protocol = qv::Protocol::Telnet;
    r.host = "127.0.0.1";
    r.port = server.port();
    r.logEnabled = false;
    const double before = rss_kib();
    std::vector<std::string> ids;
    for (int i = 0; i < kSessions; ++i) {
        auto out = qv::runtime::open_session(rt, r);
        if (auto* info = std::get_if<qv::SessionInfo>(&out)) {
            ids.push_back(info->id);
        } else {
            std::fprintf(stderr, "open %d failed: %s\n", i, std::get<qv::ConnectFailure>(out).message.c_str());
            break;
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // every greeting read, every loop idle
    std::size_t with_ring = 0;
    for (const auto& id : ids)
        if (auto end = rt->session_output_end(id); end && *end > 0) ++with_ring;
    const double after = rss_kib();
    const double rings = static_cast<double>(with_ring) * qv::runtime::OutputBuffer::kCapacity / 1024.0;
    const double per = (after - before - rings) / static_cast<double>(ids.size());
    std::printf("%zu idle Telnet sessions (%zu holding output)\n", ids.size(), with_ring);
    std::printf("  RSS %.0f KiB -> %.0f KiB; rings %.0f KiB\n", before, after, rings);
    std::printf("  per session beyond the ring: %.1f KiB (goal <= 300 KiB)\n", per);

    for (const auto& id : ids) (void)rt->close_session(id);
    for (int i = 0; i < 500 && !rt->list_live_sessions().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::filesystem::remove_all(root);
    // The drain thread waits on the channel for good; end without joining it.
    std::fflush(stdout);
    drain.detach();
    std::_Exit(0);
}
