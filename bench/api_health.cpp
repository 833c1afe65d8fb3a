// GET /v1/health on the local API under wrk (64 connections, keep-alive
// off) beside a minimal C HTTP server that answers the same bytes, in one
// run. Goal: at least 20,000 requests/s and at least 0.6 of the peer.
//
//   api_health [seconds]   (default 10; needs wrk on the search path)
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "api/runtime_api.hpp"
#include "api/server.hpp"

namespace {

using asio::ip::tcp;

constexpr double kGoalRps = 20000.0;
constexpr double kGoalRatio = 0.6;
constexpr int kConnections = 64;

// The peer: a minimal C server. One listening socket, one thread per
// processor each looping accept, read to the end of the head, write the
// answer, close. No framing, no token, no limits.
class MinimalCServer {
public:
    explicit MinimalCServer(unsigned threads) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4096);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { serve(); });
    }
    ~MinimalCServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        for (auto& t : threads_) t.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

private:
    void serve() {
        static const std::string resp =
            qv::api::http_response(200, "application/json", R"({"name":"Quivenly","ok":true})");
        char buf[8192];
        while (!stop_) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                if (stop_) return;
                continue;
            }
            std::size_t have = 0;
            while (have < sizeof buf) {
                const ssize_t n = ::read(c, buf + have, sizeof buf - have);
                if (n <= 0) break;
                have += static_cast<std::size_t>(n);
                if (std::string_view(buf, have).find("\r\n\r\n") != std::string_view::npos) {
                    (void)!::write(c, resp.data(), resp.size());
                    break;
                }
            }
            ::shutdown(c, SHUT_WR);
            ::close(c);
        }
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// Runs wrk and returns its requests per second (0 on failure).
double wrk_rps(std::uint16_t port, int seconds) {
    const std::string cmd = "wrk -t4 -c" + std::to_string(kConnections) + " -d" + std::to_string(seconds) +
                            "s -H 'Authorization: Bearer bench-token' -H 'Connection: close' http://127.0.0.1:" +
                            std::to_string(port) + "/v1/health 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return 0;
    std::string out;
    char line[512];
    while (fgets(line, sizeof line, p)) out += line;
    pclose(p);
    double rps = 0;
    if (auto at = out.find("Requests/sec:"); at != std::string::npos) rps = std::atof(out.c_str() + at + 13);
    if (out.find("Non-2xx") != std::string::npos) std::fprintf(stderr, "wrk saw failures:\n%s", out.c_str());
    return rps;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    if (std::system("command -v wrk >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "api_health needs wrk (apt-get install wrk)\n");
        return 2;
    }
    qv::api::raise_open_file_limit();
    const auto dir = std::filesystem::temp_directory_path() / ("qv-bench-api-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);

    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    const unsigned n = std::max(2u, std::thread::hardware_concurrency());

    qv::runtime::RuntimeOptions o;
    o.config_dir = dir;
    o.log_dir = dir / "logs";
    o.events = qv::make_event_channel().first;
    auto rt = qv::runtime::SessionRuntime::runtime_new(std::move(o));
    auto api = std::make_shared<qv::api::RuntimeSessionApi>(rt, qv::api::runtime_session_opener(rt));
    auto bound = qv::api::bind_local_api_listener(io.get_executor(), std::make_shared<qv::api::LocalApiHandler>(api),
                                                  "bench-token", 0);
    if (!bound.ok()) {
        std::fprintf(stderr, "bind failed: %s\n", bound.error().message.c_str());
        return 2;
    }
    auto server = std::move(bound).value();

    for (unsigned i = 0; i < n; ++i) threads.emplace_back([&] { io.run(); });
    double base = 0;
    {
        MinimalCServer peer(n);
        base = wrk_rps(peer.port(), seconds);
    }
    const double ours = wrk_rps(server.port(), seconds);
    const double ratio = base > 0 ? ours / base : 0;
    std::printf("GET /v1/health, %d connections, keep-alive off, %d s each; the peer on %u threads\n", kConnections,
                seconds, n);
    std::printf("  local API       %10.0f req/s\n", ours);
    std::printf("  minimal C       %10.0f req/s\n", base);
    std::printf("  ratio %.2f (goal >= %.2f), goal %.0f req/s: %s\n", ratio, kGoalRatio, kGoalRps,
                ours >= kGoalRps && ratio >= kGoalRatio ? "met" : "NOT met");

    server.stop();
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
    std::filesystem::remove_all(dir);
    return 0;
}
