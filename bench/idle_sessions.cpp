// Idle Telnet sessions that printed a prompt: proportional set size (Pss)
// per session, everything counted (thread, transport, output ring, log
// renderer), beside the Pss of one idle `telnet` client process on the same
// prompt. Goal: 1.2x the client or less.
//
//   idle_sessions [sessions] [clients]   (default 300 sessions, 50 clients)
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_peer.hpp"
#include "runtime/session/output_buffer.hpp"
#include "runtime/session/session_open.hpp"

namespace {

// Pss of a process in KiB, from its smaps_rollup.
double pss_kib(const std::string& pid) {
    std::ifstream f("/proc/" + pid + "/smaps_rollup");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("Pss:", 0) == 0) return std::stod(line.substr(4));
    return 0;
}

// `clients` telnet processes idle at the prompt; their mean Pss.
double telnet_client_pss(std::uint16_t port, int clients) {
    std::vector<pid_t> pids;
    std::vector<int> inputs;
    for (int i = 0; i < clients; ++i) {
        int in[2];
        if (::pipe(in) != 0) break;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execlp("telnet", "telnet", "127.0.0.1", std::to_string(port).c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        inputs.push_back(in[1]);  // held open: the client waits for typing
        pids.push_back(pid);
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    double sum = 0;
    int seen = 0;
    for (pid_t p : pids) {
        const double v = pss_kib(std::to_string(p));
        if (v > 0) {
            sum += v;
            ++seen;
        }
    }
    for (pid_t p : pids) ::kill(p, SIGTERM);
    for (pid_t p : pids) ::waitpid(p, nullptr, 0);
    for (int fd : inputs) ::close(fd);
    return seen > 0 ? sum / seen : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int sessions = argc > 1 ? std::atoi(argv[1]) : 300;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 50;
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);

    const auto root = std::filesystem::temp_directory_path() / ("qv-idle-bench-" + std::to_string(::getpid()));
    qv::bench::LoopbackServer server(0, "\r\nR1>");
    const double client = telnet_client_pss(server.port(), clients);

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
    r.autoReconnect = false;
    // Logging stays on, as by default: the open log and its renderer count.
    const double before = pss_kib("self");
    std::vector<std::string> ids;
    for (int i = 0; i < sessions; ++i) {
        auto out = qv::runtime::open_session(rt, r);
        if (auto* info = std::get_if<qv::SessionInfo>(&out)) {
            ids.push_back(info->id);
        } else {
            std::fprintf(stderr, "open %d failed: %s\n", i, std::get<qv::ConnectFailure>(out).message.c_str());
            break;
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // every greeting read, every loop idle
    std::size_t with_output = 0;
    for (const auto& id : ids)
        if (auto end = rt->session_output_end(id); end && *end > 0) ++with_output;
    const double after = pss_kib("self");
    const double per = ids.empty() ? 0 : (after - before) / static_cast<double>(ids.size());
    std::printf("%zu idle Telnet sessions (%zu holding output), logging on\n", ids.size(), with_output);
    std::printf("  Pss %.0f KiB -> %.0f KiB\n", before, after);
    std::printf("  per session           %7.1f KiB\n", per);
    std::printf("  telnet client (x%d)   %7.1f KiB each\n", clients, client);
    std::printf("  ratio %.2fx the client (goal <= 1.2x)\n", client > 0 ? per / client : 0.0);

    for (const auto& id : ids) (void)rt->close_session(id);
    for (int i = 0; i < 500 && !rt->list_live_sessions().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::filesystem::remove_all(root);
    // The drain thread waits on the channel for good; end without joining it.
    std::fflush(stdout);
    drain.detach();
    std::_Exit(0);
}
