// GET /v1/health on the local API under wrk (64 connections, keep-alive
// off) beside a minimal Asio HTTP server that answers the same bytes, in one
// run. Goal: at least 20,000 requests/s and at least half the baseline.
//
//   api_health [seconds]   (default 10; needs wrk on the search path)
#include <unistd.h>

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
constexpr double kGoalRatio = 0.5;
constexpr int kConnections = 64;

// Reads up to the end of the head, answers, closes: the least an HTTP/1.1
// server with one request per connection can do.
asio::awaitable<void> baseline_connection(tcp::socket sock) {
    std::string buf;
    char tmp[8192];
    std::error_code ec;
    while (buf.find("\r\n\r\n") == std::string::npos) {
        std::size_t n = co_await sock.async_read_some(asio::buffer(tmp), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        buf.append(tmp, n);
    }
    static const std::string resp = qv::api::http_response(200, "application/json", R"({"name":"Quivenly","ok":true})");
    co_await asio::async_write(sock, asio::buffer(resp), asio::redirect_error(asio::use_awaitable, ec));
    sock.shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> baseline_accept(tcp::acceptor& acceptor) {
    for (;;) {
        std::error_code ec;
        tcp::socket sock(asio::make_strand(acceptor.get_executor()));
        co_await acceptor.async_accept(sock, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (!acceptor.is_open()) co_return;
            continue;
        }
        auto ex = sock.get_executor();
        asio::co_spawn(ex, baseline_connection(std::move(sock)), asio::detached);
    }
}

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

    tcp::acceptor baseline(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    baseline.listen(asio::socket_base::max_listen_connections);
    asio::co_spawn(io, baseline_accept(baseline), asio::detached);
    for (unsigned i = 0; i < n; ++i) threads.emplace_back([&] { io.run(); });

    const double base = wrk_rps(baseline.local_endpoint().port(), seconds);
    const double ours = wrk_rps(server.port(), seconds);
    const double ratio = base > 0 ? ours / base : 0;
    std::printf("GET /v1/health, %d connections, keep-alive off, %d s each, %u I/O threads\n", kConnections, seconds, n);
    std::printf("  local API       %10.0f req/s\n", ours);
    std::printf("  Asio baseline   %10.0f req/s\n", base);
    std::printf("  ratio %.2f (goal >= %.2f), goal %.0f req/s: %s\n", ratio, kGoalRatio, kGoalRps,
                ours >= kGoalRps && ratio >= kGoalRatio ? "met" : "NOT met");

    server.stop();
    asio::post(io, [&] {
        std::error_code ec;
        baseline.close(ec);
    });
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
    std::filesystem::remove_all(dir);
    return 0;
}
