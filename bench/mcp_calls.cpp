// tools/call of read_session through `quivenly mcp` over its pipes (MCP ->
// local API -> runtime) beside the same route asked directly: one blocking
// request per call in this process, and one curl process per call as a
// script would. A local API in this process serves a Telnet session to a
// quiet loopback peer. Goal: median of the MCP round trip at most 3 ms.
//
//   mcp_calls [calls]   (default 1000; curl is run for a fifth of them)
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "api/local_api_client.hpp"
#include "api/runtime_api.hpp"
#include "api/server.hpp"
#include "base/json.hpp"
#include "bench_peer.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kGoalMedianMs = 3.0;
constexpr const char* kToken = "bench-token";

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Figures {
    double median = 0, p99 = 0;
};
Figures figures(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

// `quivenly mcp` with its standard input and output on pipes.
class McpChild {
public:
    McpChild(const std::string& bin, std::uint16_t port, const std::filesystem::path& config) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            ::setenv("QUIVENLY_API_TOKEN", kToken, 1);
            ::setenv("QUIVENLY_API_PORT", std::to_string(port).c_str(), 1);
            ::setenv("QUIVENLY_CONFIG_DIR", config.c_str(), 1);
            ::execl(bin.c_str(), bin.c_str(), "mcp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~McpChild() {
        if (to_ >= 0) ::close(to_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        if (from_ >= 0) ::close(from_);
    }
    bool started() const { return pid_ > 0; }

    // One request line out, one reply line back.
    std::string ask(const std::string& line) {
        const std::string out = line + "\n";
        if (::write(to_, out.data(), out.size()) != static_cast<ssize_t>(out.size())) return {};
        for (;;) {
            if (auto nl = buf_.find('\n'); nl != std::string::npos) {
                std::string reply = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return reply;
            }
            char chunk[65536];
            const ssize_t n = ::read(from_, chunk, sizeof chunk);
            if (n <= 0) return {};
            buf_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string buf_;
};

std::string default_bin(const char* argv0) {
    if (const char* b = std::getenv("QUIVENLY_BIN")) return b;
    // bench/mcp_calls beside app/quivenly in the build tree.
    return (std::filesystem::path(argv0).parent_path().parent_path() / "app" / "quivenly").string();
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
    const std::string bin = default_bin(argv[0]);
    ::signal(SIGPIPE, SIG_IGN);
    const auto dir = std::filesystem::temp_directory_path() / ("qv-bench-mcp-" + std::to_string(getpid()));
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
                                                  kToken, 0);
    if (!bound.ok()) {
        std::fprintf(stderr, "bind failed: %s\n", bound.error().message.c_str());
        return 2;
    }
    auto server = std::move(bound).value();
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([&] { io.run(); });

    qv::bench::LoopbackServer device(0, "\r\nR1#");
    const std::string open_body = "{\"protocol\":\"telnet\",\"host\":\"127.0.0.1\",\"port\":" +
                                  std::to_string(device.port()) + ",\"logEnabled\":false}";
    auto opened = qv::api::local_api_request(server.port(), kToken, "POST", "/v1/sessions", open_body);
    std::string id;
    if (opened && opened->status == 200)
        if (auto v = qv::json::parse(opened->body); v && v->is_object() && v->contains("id"))
            id = (*v)["id"].get<std::string>();
    if (id.empty()) {
        std::fprintf(stderr, "open failed: %s\n", opened ? opened->body.c_str() : opened.error().message.c_str());
        return 2;
    }
    const std::string path = "/v1/sessions/" + id;

    std::vector<double> mcp, direct, curl;
    {
        McpChild child(bin, server.port(), dir);
        if (!child.started()) return 2;
        const std::string call = "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"tools/call\",\"params\":{\"name\":"
                                 "\"read_session\",\"arguments\":{\"id\":\"" + id + "\"}}}";
        if (child.ask(call).find("\"isError\":false") == std::string::npos) {
            std::fprintf(stderr, "read_session through %s failed\n", bin.c_str());
            return 2;
        }
        for (int i = 0; i < calls; ++i) {
            const auto t0 = Clock::now();
            const std::string reply = child.ask(call);
            mcp.push_back(ms_since(t0));
            if (reply.empty()) return 2;
        }
    }
    for (int i = 0; i < calls; ++i) {
        const auto t0 = Clock::now();
        auto r = qv::api::local_api_request(server.port(), kToken, "GET", path, {});
        direct.push_back(ms_since(t0));
        if (!r || r->status != 200) return 2;
    }
    const bool have_curl = std::system("command -v curl >/dev/null 2>&1") == 0;
    const std::string curl_cmd = "curl -s -o /dev/null -H 'Authorization: Bearer " + std::string(kToken) +
                                 "' http://127.0.0.1:" + std::to_string(server.port()) + path;
    for (int i = 0; have_curl && i < calls / 5; ++i) {
        const auto t0 = Clock::now();
        if (std::system(curl_cmd.c_str()) != 0) return 2;
        curl.push_back(ms_since(t0));
    }

    const Figures m = figures(mcp), d = figures(direct), c = figures(curl);
    std::printf("tools/call read_session, %d calls, one session with a prompt in its buffer\n", calls);
    std::printf("  quivenly mcp over pipes     median %6.3f ms  p99 %6.3f ms\n", m.median, m.p99);
    std::printf("  direct request, in process  median %6.3f ms  p99 %6.3f ms\n", d.median, d.p99);
    if (have_curl)
        std::printf("  curl, one process a call    median %6.3f ms  p99 %6.3f ms  (%zu calls)\n", c.median, c.p99,
                    curl.size());
    std::printf("  goal: MCP median <= %.1f ms: %s\n", kGoalMedianMs, m.median <= kGoalMedianMs ? "met" : "NOT met");

    (void)qv::api::local_api_request(server.port(), kToken, "DELETE", path, {});
    server.stop();
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
    std::filesystem::remove_all(dir);
    return 0;
}
