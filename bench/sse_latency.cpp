// Time from a byte leaving the device to its "output" frame on /v1/events:
// a loopback device writes a numbered marker every few milliseconds to a
// live Telnet session while a client follows the event stream. Beside it the
// same device read through a socat relay. p50/p99 over all markers.
// Goal: p99 <= 5 ms.
//
//   sse_latency [markers] [spacing_ms]   (default 2000 markers, 5 ms apart)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <asio.hpp>

#include "api/runtime_api.hpp"
#include "runtime/session/session_task.hpp"
#include "runtime/session/session_open.hpp"

namespace {

using Clock = std::chrono::steady_clock;

int listen_loopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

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
    return fd;
}

// The device: takes one connection and writes "<n>;" every `spacing`,
// stamping each marker just before its write.
class Device {
public:
    Device(int markers, int spacing_ms) : sent_(static_cast<std::size_t>(markers)), spacing_ms_(spacing_ms) {
        fd_ = listen_loopback(port_);
    }
    ~Device() {
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    void start() {
        thread_ = std::thread([this] {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            int one = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the reader is following
            for (std::size_t k = 0; k < sent_.size(); ++k) {
                const std::string m = std::to_string(k) + ";";
                sent_[k].store(Clock::now().time_since_epoch().count());
                (void)!::write(c, m.data(), m.size());
                std::this_thread::sleep_for(std::chrono::milliseconds(spacing_ms_));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ::close(c);
        });
    }
    double since_sent_ms(std::size_t k, Clock::time_point now) const {
        const auto at = Clock::time_point(Clock::duration(sent_[k].load()));
        return std::chrono::duration<double, std::milli>(now - at).count();
    }
    std::size_t markers() const { return sent_.size(); }

private:
    std::vector<std::atomic<Clock::rep>> sent_;
    int spacing_ms_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// Reads `fd` until every marker arrived (or 5 s of silence) and returns the
// latency of each, in ms, sorted.
std::vector<double> read_markers(int fd, const Device& dev) {
    std::vector<double> out;
    std::string buf;
    std::size_t scanned = 0;
    char tmp[65536];
    while (out.size() < dev.markers()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0) break;
        const auto now = Clock::now();
        buf.append(tmp, static_cast<std::size_t>(n));
        for (std::size_t at; (at = buf.find(';', scanned)) != std::string::npos; scanned = at + 1) {
            std::size_t start = at;
            while (start > 0 && buf[start - 1] >= '0' && buf[start - 1] <= '9') --start;
            if (start == at) continue;
            const auto k = static_cast<std::size_t>(std::atoll(buf.c_str() + start));
            if (k < dev.markers()) out.push_back(dev.since_sent_ms(k, now));
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

double pct(const std::vector<double>& v, double p) {
    return v.empty() ? 0.0 : v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

std::vector<double> through_socat(int markers, int spacing_ms) {
    Device dev(markers, spacing_ms);
    std::uint16_t reader_port = 0;
    const int lfd = listen_loopback(reader_port);
    dev.start();
    const std::string cmd = "socat -u TCP:127.0.0.1:" + std::to_string(dev.port()) + ",nodelay TCP:127.0.0.1:" +
                            std::to_string(reader_port) + ",nodelay &";
    if (std::system(cmd.c_str()) != 0) return {};
    const int c = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    auto lat = read_markers(c, dev);
    ::close(c);
    ::close(lfd);
    return lat;
}

std::vector<double> through_session(int markers, int spacing_ms) {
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
    if (!bound.ok()) return {};
    auto server = std::move(bound).value();
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([&] { io.run(); });

    const int fd = connect_loopback(server.port());
    const std::string req = "GET /v1/events HTTP/1.1\r\nAuthorization: Bearer t\r\n\r\n";
    (void)!::send(fd, req.data(), req.size(), 0);

    Device dev(markers, spacing_ms);
    dev.start();
    qv::ConnectRequest r;
    r.protocol = qv::Protocol::Telnet;
    r.host = "127.0.0.1";
    r.port = dev.port();
    r.logEnabled = false;
    r.autoReconnect = false;
    auto opened = qv::runtime::open_session(rt, r);
    std::vector<double> lat;
    if (auto* info = std::get_if<qv::SessionInfo>(&opened)) {
        lat = read_markers(fd, dev);
        (void)rt->close_session(info->id);
    } else {
        std::fprintf(stderr, "open failed: %s\n", std::get<qv::ConnectFailure>(opened).message.c_str());
    }
    ::close(fd);
    server.stop();
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
    std::filesystem::remove_all(dir);
    return lat;
}

}  // namespace

int main(int argc, char** argv) {
    const int markers = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int spacing_ms = argc > 2 ? std::atoi(argv[2]) : 5;
    const auto peer = through_socat(markers, spacing_ms);
    const auto ours = through_session(markers, spacing_ms);
    std::printf("device byte to reader, %d markers %d ms apart\n", markers, spacing_ms);
    std::printf("  socat relay         %4zu seen  p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms\n", peer.size(),
                pct(peer, 0.5), pct(peer, 0.99), peer.empty() ? 0.0 : peer.back());
    std::printf("  session + /v1/events %4zu seen  p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms\n", ours.size(),
                pct(ours, 0.5), pct(ours, 0.99), ours.empty() ? 0.0 : ours.back());
    const double ratio = pct(peer, 0.99) > 0 ? pct(ours, 0.99) / pct(peer, 0.99) : 0.0;
    std::printf("  p99 ours / socat %.1fx; goal p99 <= 5 ms: %s\n", ratio, pct(ours, 0.99) <= 5.0 ? "met" : "NOT met");
    return ours.size() == static_cast<std::size_t>(markers) ? 0 : 1;
}
