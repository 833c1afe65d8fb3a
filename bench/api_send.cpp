// One line typed into a live Telnet session through POST /v1/sessions/send
// and its echo read back on /v1/events, beside the device's own echo time:
// the same line written straight to the simulator on a plain socket and its
// echo read back there. Each round waits for the device's prompt before the
// next one starts, so the device is idle when a line leaves.
// Goal: median through the API <= 2 ms over the device's own echo.
//
//   api_send [rounds]   (default 1000)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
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

#include "api/runtime_api.hpp"
#include "base/json.hpp"
#include "runtime/session/session_open.hpp"
#include "runtime/session/session_task.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::string_view kLine = "show clock";
constexpr std::string_view kPrompt = "R1#";
constexpr std::string_view kToken = "bench-token";

// build/<preset>/bench/api_send → tests/peers; QUIVENLY_PEERS_DIR overrides.
fs::path peers_dir() {
    if (const char* d = std::getenv("QUIVENLY_PEERS_DIR")) return d;
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path().parent_path() / "tests" /
           "peers";
}

struct Devsim {
    FILE* pipe = nullptr;
    std::uint16_t port = 0;
    pid_t pid = 0;
    Devsim() {
        const std::string cmd = "/usr/bin/python3 " + (peers_dir() / "devsim.py").string() +
                                " --telnet 0 --mode ios --privileged --max-seconds 900";
        pipe = ::popen(cmd.c_str(), "r");
        char line[4096];
        if (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
            auto v = qv::json::parse(line);
            if (v && v->contains("port")) port = (*v)["port"].get<std::uint16_t>();
            if (v && v->contains("pid")) pid = (*v)["pid"].get<pid_t>();
        }
    }
    ~Devsim() {
        if (pid > 0) ::kill(pid, SIGTERM);  // by its own pid: pclose waits for it to end
        if (pipe != nullptr) ::pclose(pipe);
    }
};

int connect_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Appends what `fd` has within `wait`; false on end or error.
bool read_some(int fd, std::string& into, std::chrono::milliseconds wait) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return true;
    char buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    into.append(buf, static_cast<std::size_t>(n));
    return true;
}

// Telnet data without its commands: the plain socket answers no option, and
// the simulator echoes all the same.
std::string strip_telnet(std::string_view in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const auto c = static_cast<unsigned char>(in[i]);
        if (c != 255) {
            out.push_back(in[i]);
            continue;
        }
        if (i + 1 >= in.size()) break;
        const auto cmd = static_cast<unsigned char>(in[i + 1]);
        if (cmd == 255) {
            out.push_back(in[i]);
            ++i;
        } else if (cmd >= 251 && cmd <= 254) {
            i += 2;  // WILL/WONT/DO/DONT option
        } else if (cmd == 250) {
            const std::size_t se = in.find("\xff\xf0", i);
            i = se == std::string_view::npos ? in.size() : se + 1;
        } else {
            ++i;
        }
    }
    return out;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// The device's own echo: the line on a plain socket, timed to its echo.
std::vector<double> direct_echo(std::uint16_t port, int rounds) {
    std::vector<double> out;
    const int fd = connect_loopback(port);
    if (fd < 0) return out;
    std::string raw;
    const auto settle = [&] {
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (strip_telnet(raw).find(kPrompt) == std::string::npos && Clock::now() < until)
            if (!read_some(fd, raw, std::chrono::milliseconds(50))) return false;
        return strip_telnet(raw).find(kPrompt) != std::string::npos;
    };
    if (!settle()) return out;
    const std::string line = std::string(kLine) + "\r";
    for (int i = 0; i < rounds; ++i) {
        raw.clear();
        const auto t0 = Clock::now();
        (void)!::send(fd, line.data(), line.size(), 0);
        while (strip_telnet(raw).find(kLine) == std::string::npos)
            if (!read_some(fd, raw, std::chrono::milliseconds(2000))) break;
        out.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (!settle()) break;
    }
    ::close(fd);
    return out;
}

// Output texts of the complete "output" events in `buf`, which loses them.
std::string take_output(std::string& buf) {
    std::string text;
    for (std::size_t end; (end = buf.find("\n\n")) != std::string::npos;) {
        const std::string frame = buf.substr(0, end);
        buf.erase(0, end + 2);
        if (frame.rfind("event: output\n", 0) != 0) continue;
        const std::size_t data = frame.find("data: ");
        if (data == std::string::npos) continue;
        auto v = qv::json::parse(frame.substr(data + 6));
        if (v && v->is_object() && v->contains("output")) text += (*v)["output"].get<std::string>();
    }
    return text;
}

// One request on a connection of its own; the status code, 0 on failure.
int post(std::uint16_t port, const std::string& path, const std::string& body) {
    const int fd = connect_loopback(port);
    if (fd < 0) return 0;
    const std::string req = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                            std::string(kToken) + "\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body;
    (void)!::send(fd, req.data(), req.size(), 0);
    std::string answer;
    while (read_some(fd, answer, std::chrono::milliseconds(5000))) {}
    ::close(fd);
    if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return 0;
    return std::atoi(answer.c_str() + 9);
}

// Through the local API: the send, then the echo on the event stream.
std::vector<double> through_api(std::uint16_t device_port, int rounds) {
    std::vector<double> out;
    const fs::path dir = fs::temp_directory_path() / ("qv-bench-api-send-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    qv::runtime::RuntimeOptions o;
    o.config_dir = dir;
    o.log_dir = dir / "logs";
    auto rt = qv::runtime::SessionRuntime::runtime_new(std::move(o));
    auto api = std::make_shared<qv::api::RuntimeSessionApi>(rt, qv::api::runtime_session_opener(rt));
    auto bound = qv::api::bind_local_api_listener(io.get_executor(), std::make_shared<qv::api::LocalApiHandler>(api),
                                                  std::string(kToken), 0);
    if (!bound.ok()) return out;
    auto server = std::move(bound).value();
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([&] { io.run(); });

    qv::ConnectRequest r;
    r.protocol = qv::Protocol::Telnet;
    r.host = "127.0.0.1";
    r.port = device_port;
    r.logEnabled = false;
    r.autoReconnect = false;
    auto opened = qv::runtime::open_session(rt, r);
    if (auto* info = std::get_if<qv::SessionInfo>(&opened)) {
        const std::string body = "{\"id\":\"" + info->id + "\",\"data\":\"" + std::string(kLine) + "\",\"enter\":true}";
        const int events = connect_loopback(server.port());
        const std::string req = "GET /v1/events HTTP/1.1\r\nAuthorization: Bearer " + std::string(kToken) + "\r\n\r\n";
        (void)!::send(events, req.data(), req.size(), 0);
        std::string frames, text;
        const auto settle = [&] {
            const auto until = Clock::now() + std::chrono::seconds(5);
            while (text.find(kPrompt) == std::string::npos && Clock::now() < until) {
                if (!read_some(events, frames, std::chrono::milliseconds(50))) return false;
                text += take_output(frames);
            }
            return text.find(kPrompt) != std::string::npos;
        };
        // The stream follows output from its hello on, and the first prompt
        // came before it: an empty line brings the next one.
        for (const auto until = Clock::now() + std::chrono::seconds(5);
             frames.find("event: hello\n") == std::string::npos && Clock::now() < until;)
            if (!read_some(events, frames, std::chrono::milliseconds(50))) break;
        (void)post(server.port(), "/v1/sessions/send", "{\"id\":\"" + info->id + "\",\"enter\":true}");
        bool ready = settle();
        if (!ready) std::fprintf(stderr, "no prompt on the event stream\n");
        for (int i = 0; ready && i < rounds; ++i) {
            text.clear();
            const auto t0 = Clock::now();
            if (post(server.port(), "/v1/sessions/send", body) != 200) {
                std::fprintf(stderr, "the send was not answered 200\n");
                break;
            }
            while (text.find(kLine) == std::string::npos) {
                if (!read_some(events, frames, std::chrono::milliseconds(2000))) break;
                text += take_output(frames);
            }
            out.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            ready = settle();
        }
        ::close(events);
        (void)rt->close_session(info->id);
    } else {
        std::fprintf(stderr, "open failed: %s\n", std::get<qv::ConnectFailure>(opened).message.c_str());
    }
    server.stop();
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
    fs::remove_all(dir);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    Devsim dev;
    if (dev.port == 0) {
        std::fprintf(stderr, "the device simulator did not start\n");
        return 1;
    }
    const auto bare = direct_echo(dev.port, rounds);
    const auto ours = through_api(dev.port, rounds);
    std::printf("api_send: \"%.*s\" typed %d times into a Telnet session to the simulator, echo read back\n",
                static_cast<int>(kLine.size()), kLine.data(), rounds);
    std::printf("  device echo, plain socket      %4zu rounds  median %6.3f ms  p99 %6.3f ms\n", bare.size(),
                median(bare), pct(bare, 0.99));
    std::printf("  POST send + /v1/events echo    %4zu rounds  median %6.3f ms  p99 %6.3f ms\n", ours.size(),
                median(ours), pct(ours, 0.99));
    const bool all = bare.size() == static_cast<std::size_t>(rounds) && ours.size() == static_cast<std::size_t>(rounds);
    const double over = median(ours) - median(bare);
    std::printf("  median over the device echo %.3f ms; goal <= 2 ms: %s\n", over,
                all && over <= 2.0 ? "met" : "NOT met");
    return all ? 0 : 1;
}
