// Time from a device byte entering a session's buffer to its "output" frame
// on /v1/events: bursts pushed every few milliseconds into one live session
// while a client follows the stream; p50/p99 over all bursts.
// Goal: p99 <= 100 ms (the stream polls every 80 ms).
//
//   sse_latency [bursts] [spacing_ms]   (default 10000 bursts, 5 ms apart)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "api/runtime_api.hpp"
#include "runtime/session/session_task.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// A session whose bytes the benchmark pushes itself.
class PushTask final : public qv::runtime::SessionTask {
public:
    void start(qv::runtime::SessionTaskContext context) override { ctx_.emplace(std::move(context)); }
    void push(const std::string& s) {
        ctx_->push_output(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
    }
    void end() { ctx_->end("Disconnected."); }

private:
    std::optional<qv::runtime::SessionTaskContext> ctx_;
};

}  // namespace

int main(int argc, char** argv) {
    const int bursts = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int spacing_ms = argc > 2 ? std::atoi(argv[2]) : 5;
    const auto dir = std::filesystem::temp_directory_path() / ("qv-bench-sse-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);

    asio::io_context io;
    auto work = asio::make_work_guard(io);
    qv::runtime::RuntimeOptions o;
    o.config_dir = dir;
    o.log_dir = dir / "logs";
    o.events = qv::make_event_channel().first;
    auto rt = qv::runtime::SessionRuntime::runtime_new(std::move(o));
    auto api = std::make_shared<qv::api::RuntimeSessionApi>(rt, qv::api::runtime_session_opener(rt));
    auto bound = qv::api::bind_local_api_listener(io.get_executor(), std::make_shared<qv::api::LocalApiHandler>(api),
                                                  "t", 0);
    if (!bound.ok()) return 2;
    auto server = std::move(bound).value();
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([&] { io.run(); });

    PushTask task;
    qv::ConnectRequest request;
    request.protocol = qv::Protocol::Telnet;
    qv::runtime::start_live_session(rt, request, task);

    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(server.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 2;
    const std::string req = "GET /v1/events HTTP/1.1\r\nAuthorization: Bearer t\r\n\r\n";
    ::send(fd, req.data(), req.size(), 0);

    std::vector<Clock::time_point> sent(static_cast<std::size_t>(bursts));
    std::vector<double> latency_ms;
    latency_ms.reserve(sent.size());
    std::mutex m;
    // Reads frames and stamps every burst marker "<n>;" as it arrives.
    std::thread reader([&] {
        std::string buf;
        char tmp[65536];
        std::size_t scanned = 0;
        while (static_cast<int>(latency_ms.size()) < bursts) {
            ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
            if (n <= 0) break;
            const auto now = Clock::now();
            buf.append(tmp, static_cast<std::size_t>(n));
            for (std::size_t at; (at = buf.find(';', scanned)) != std::string::npos; scanned = at + 1) {
                std::size_t start = at;
                while (start > 0 && buf[start - 1] >= '0' && buf[start - 1] <= '9') --start;
                if (start == at) continue;
                const int k = std::atoi(buf.c_str() + start);
                std::lock_guard lock(m);
                latency_ms.push_back(std::chrono::duration<double, std::milli>(now - sent[k]).count());
            }
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the stream is open
    for (int k = 0; k < bursts; ++k) {
        {
            std::lock_guard lock(m);
            sent[static_cast<std::size_t>(k)] = Clock::now();
        }
        task.push(std::to_string(k) + ";");
        std::this_thread::sleep_for(std::chrono::milliseconds(spacing_ms));
    }
    reader.join();
    ::close(fd);

    std::sort(latency_ms.begin(), latency_ms.end());
    auto pct = [&](double p) { return latency_ms.empty() ? 0.0 : latency_ms[static_cast<std::size_t>(p * (latency_ms.size() - 1))]; };
    std::printf("device byte to SSE frame, %zu bursts %d ms apart\n", latency_ms.size(), spacing_ms);
    std::printf("  p50 %.1f ms  p99 %.1f ms  max %.1f ms  (goal p99 <= 100 ms: %s)\n", pct(0.5), pct(0.99),
                latency_ms.empty() ? 0.0 : latency_ms.back(), pct(0.99) <= 100.0 ? "met" : "NOT met");

    task.end();
    server.stop();
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
    std::filesystem::remove_all(dir);
    return 0;
}
