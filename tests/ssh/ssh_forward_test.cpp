// Port forwards against a real OpenSSH sshd on loopback, with a Python
// http.server as the far end and curl as the client.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "ssh/ssh_connection.hpp"
#include "ssh/ssh_forward.hpp"
#include "ssh_peer.hpp"

namespace qv::ssh {
namespace {

using test::peer_options;
using test::PeerProcess;
using namespace std::chrono_literals;

struct CommandResult {
    int status = -1;
    std::string out;
};

CommandResult run_command(const std::string& cmd) {
    CommandResult r;
    FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    r.status = ::pclose(p);
    return r;
}

bool have_curl() { return ::access("/usr/bin/curl", X_OK) == 0; }

// A port nobody listens on right now.
std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Owns one connection and its forwards on its own thread, as a session's
// run loop does, until it is destroyed.
class ForwardRig {
public:
    ForwardRig(const PeerProcess& sshd, ForwardSetup setup) {
        std::promise<Status> started;
        auto ready = started.get_future();
        thread_ = std::thread([this, &sshd, setup = std::move(setup), &started]() mutable {
            auto opts = peer_options(sshd);
            opts.want_pty = false;
            setup.log_line = [this](std::string_view l) {
                std::lock_guard lock(mu_);
                log_.emplace_back(l);
            };
            auto conn = SshConnection::open(std::move(opts));
            if (!conn.ok()) {
                started.set_value(conn.error());
                return;
            }
            auto set = ForwardSet::start((*conn)->library_session(), std::move(setup));
            if (!set.ok()) {
                started.set_value(set.error());
                (*conn)->close();
                return;
            }
            ports_ = (*set)->local_ports();
            started.set_value(Status{});
            std::vector<pollfd> fds;
            while (!stop_) {
                fds.clear();
                fds.push_back(pollfd{(*conn)->fd(), POLLIN, 0});
                (*set)->poll_fds(fds);
                ::poll(fds.data(), fds.size(), (*set)->wants_pump() ? 0 : 20);
                (*set)->pump();
                auto r = (*conn)->read_available();
                if (!r.ok()) break;
                live_ = (*set)->counts().connections;
            }
            (*set)->close();
            (*conn)->close();
        });
        status_ = ready.get();
    }
    ~ForwardRig() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    const Status& status() const { return status_; }
    std::uint16_t port(std::size_t i = 0) const { return ports_.at(i); }
    const std::vector<std::uint16_t>& ports() const { return ports_; }
    std::vector<std::string> log() {
        std::lock_guard lock(mu_);
        return log_;
    }
    std::size_t live() const { return live_; }

private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> live_{0};
    Status status_;
    std::vector<std::uint16_t> ports_;
    std::mutex mu_;
    std::vector<std::string> log_;
};

bool port_listening(std::uint16_t port) {
    auto r = run_command(fmt::format("ss -Hltn 'sport = :{}'", port));
    return r.out.find(fmt::format(":{}", port)) != std::string::npos;
}

class Forwards : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sshd_ = new PeerProcess(PeerProcess::start({"sshd"}));
        page_ = new PeerProcess(PeerProcess::start({"http_page"}));
    }
    static void TearDownTestSuite() {
        delete sshd_;
        delete page_;
        sshd_ = page_ = nullptr;
    }
    void SetUp() override {
        QV_REQUIRE_PEER(*sshd_);
        QV_REQUIRE_PEER(*page_);
        if (!have_curl()) GTEST_SKIP() << "curl is missing";
    }
    static std::string target() { return fmt::format("{}:{}", page_->host(), page_->port()); }
    static std::string page_text() { return page_->str("text"); }
    static PeerProcess* sshd_;
    static PeerProcess* page_;
};
PeerProcess* Forwards::sshd_ = nullptr;
PeerProcess* Forwards::page_ = nullptr;

TEST_F(Forwards, LocalForwardCarriesParallelRequestsAndCloseUnbinds) {
    ForwardSetup s;
    s.local_forwards = {"127.0.0.1:0:" + target(), "127.0.0.1:0:" + target()};
    ForwardRig rig(*sshd_, s);
    ASSERT_TRUE(rig.status().ok()) << rig.status().error().message;
    ASSERT_EQ(rig.ports().size(), 2u);

    auto one = run_command(fmt::format("curl -sS --max-time 10 http://127.0.0.1:{}/", rig.port(0)));
    EXPECT_EQ(one.out, page_text());

    // 50 at once through the second listener.
    auto many = run_command(fmt::format(
        "seq 50 | xargs -P 50 -I{{}} curl -sS --max-time 20 -o /dev/null -w '%{{http_code}}\\n' "
        "http://127.0.0.1:{}/",
        rig.port(1)));
    EXPECT_EQ(many.status, 0);
    int ok = 0;
    for (std::size_t at = many.out.find("200"); at != std::string::npos; at = many.out.find("200", at + 1)) ++ok;
    EXPECT_EQ(ok, 50) << many.out;

    auto ports = rig.ports();
    for (auto p : ports) EXPECT_TRUE(port_listening(p)) << p;
    rig.stop();
    for (auto p : ports) EXPECT_FALSE(port_listening(p)) << p;
}

TEST_F(Forwards, SocksPortSpeaksVersionFiveOnly) {
    ForwardSetup s;
    s.dynamic_port = free_port();
    ForwardRig rig(*sshd_, s);
    ASSERT_TRUE(rig.status().ok()) << rig.status().error().message;
    ASSERT_EQ(rig.port(), s.dynamic_port);

    struct Row {
        const char* flag;
        std::string host;
        bool works;
    };
    const Row rows[] = {
        {"--socks5-hostname", "localhost", true},
        {"--socks5", "127.0.0.1", true},
        {"--socks4", "127.0.0.1", false},
        {"--socks4a", "localhost", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.flag);
        auto r = run_command(fmt::format("curl -sS --max-time 10 {} 127.0.0.1:{} http://{}:{}/", row.flag,
                                         s.dynamic_port, row.host, page_->port()));
        if (row.works) {
            EXPECT_EQ(r.out, page_text());
        } else {
            EXPECT_NE(r.status, 0);
            EXPECT_EQ(r.out, "");
        }
    }
}

// Raw SOCKS exchanges: what the client sends and exactly what comes back
// before the connection closes.
TEST_F(Forwards, SocksRequestsOutsideConnectAreClosed) {
    ForwardSetup s;
    s.dynamic_port = free_port();
    ForwardRig rig(*sshd_, s);
    ASSERT_TRUE(rig.status().ok()) << rig.status().error().message;

    auto exchange = [&](const std::string& send) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(s.dynamic_port);
        std::string got;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            (void)::send(fd, send.data(), send.size(), MSG_NOSIGNAL);
            timeval tv{5, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            char buf[256];
            ssize_t n;
            while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fd);
        return got;
    };
    const std::string greet_userpass("\x05\x01\x02", 3);
    const std::string yes("\x05\x00", 2);
    const std::string ipv6 = std::string("\x05\x01\x00\x04", 4) + std::string(16, '\0') + std::string("\x00\x50", 2);
    const std::string bind = std::string("\x05\x02\x00\x01\x7f\x00\x00\x01\x00\x50", 10);
    const std::string refused_target = std::string("\x05\x01\x00\x01\x7f\x00\x00\x01\x00\x01", 10);
    struct Row {
        const char* name;
        std::string send;
        std::string reply;
    };
    const Row rows[] = {
        {"version 4 greeting", std::string("\x04\x01\x00\x50", 4), ""},
        {"ipv6 target", greet_userpass + ipv6, yes},
        {"bind command", greet_userpass + bind, yes},
        // The success reply comes before the server refuses the channel.
        {"refused channel", greet_userpass + refused_target, yes + std::string("\x05\x00\x00\x01\0\0\0\0\0\0", 10)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(exchange(row.send), row.reply);
    }
}

TEST_F(Forwards, RemoteForwardReachesTheTargetAndTheLaterEntryWins) {
    const std::uint16_t port = free_port();
    ForwardSetup s;
    s.remote_forwards = {fmt::format("127.0.0.1:{}:127.0.0.1:1", port),
                         fmt::format("127.0.0.1:{}:{}", port, target())};
    ForwardRig rig(*sshd_, s);
    ASSERT_TRUE(rig.status().ok()) << rig.status().error().message;
    auto r = run_command(fmt::format("curl -sS --max-time 10 http://127.0.0.1:{}/", port));
    EXPECT_EQ(r.out, page_text());
    rig.stop();
    // The server stops listening once the forward is cancelled.
    for (int i = 0; i < 50 && port_listening(port); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(port_listening(port));
}

TEST_F(Forwards, StartErrorsStopTheStartAndLaterForwardsAreNotBound) {
    // A port someone else holds.
    int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len);
    const std::uint16_t taken_port = ntohs(a.sin_port);
    const std::uint16_t first = free_port();
    const std::uint16_t later = free_port();

    struct Row {
        const char* name;
        ForwardSetup setup;
        std::string text;
        std::vector<std::uint16_t> unbound;
    };
    auto local = [](std::vector<std::string> l, std::uint16_t dyn = 0, bool outside = false) {
        ForwardSetup s;
        s.local_forwards = std::move(l);
        s.dynamic_port = dyn;
        s.opened_from_outside = outside;
        return s;
    };
    std::vector<Row> rows;
    rows.push_back({"taken port",
                    local({fmt::format("127.0.0.1:{}:{}", first, target()),
                           fmt::format("127.0.0.1:{}:{}", taken_port, target()),
                           fmt::format("127.0.0.1:{}:{}", later, target())}),
                    fmt::format("Could not listen on 127.0.0.1:{} (Address already in use).", taken_port),
                    {first, later}});
    rows.push_back({"taken socks port", local({fmt::format("127.0.0.1:{}:{}", first, target())}, taken_port),
                    fmt::format("Could not listen for SOCKS on 127.0.0.1:{} (Address already in use).", taken_port),
                    {first}});
    rows.push_back({"three fields", local({fmt::format("127.0.0.1:{}:{}", first, target()), "8080:192.0.2.10:80"}),
                    "A local forward looks like 127.0.0.1:8080:192.0.2.10:80.", {first}});
    rows.push_back({"outside caller on every interface",
                    local({fmt::format("0.0.0.0:{}:{}", first, target())}, 0, true),
                    outside_listen_refused_text("0.0.0.0", first), {first}});
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        ForwardRig rig(*sshd_, row.setup);
        ASSERT_FALSE(rig.status().ok());
        EXPECT_EQ(rig.status().error().message, row.text);
        for (auto p : row.unbound) EXPECT_FALSE(port_listening(p)) << p;
    }
    ::close(taken);

    // A person's own session may listen on every interface.
    ForwardRig own(*sshd_, local({fmt::format("0.0.0.0:{}:{}", later, target())}));
    EXPECT_TRUE(own.status().ok());
}

TEST_F(Forwards, ConnectionsPastTheCapAreRefusedAndLogged) {
    ForwardSetup s;
    s.local_forwards = {"127.0.0.1:0:" + target()};
    s.max_connections_per_listener = 2;
    ForwardRig rig(*sshd_, s);
    ASSERT_TRUE(rig.status().ok()) << rig.status().error().message;
    // Two idle connections take the places; the third is closed at once.
    std::vector<int> held;
    auto dial = [&]() {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(rig.port());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    };
    held.push_back(dial());
    held.push_back(dial());
    for (int i = 0; i < 100 && rig.live() < 2; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(rig.live(), 2u);
    int third = dial();
    timeval tv{5, 0};
    ::setsockopt(third, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    EXPECT_LE(::recv(third, &c, 1, 0), 0);
    ::close(third);
    auto log = rig.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], fmt::format("Refused a connection to 127.0.0.1:{}: 2 forwarded connections are already open.",
                                  rig.port()));
    // A place that frees up is taken again.
    ::close(held.back());
    held.pop_back();
    for (int i = 0; i < 100 && rig.live() > 1; ++i) std::this_thread::sleep_for(20ms);
    auto r = run_command(fmt::format("curl -sS --max-time 10 http://127.0.0.1:{}/", rig.port()));
    EXPECT_EQ(r.out, page_text());
    for (int fd : held) ::close(fd);
}

class RemoteRefused : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sshd_ = new PeerProcess(PeerProcess::start({"sshd", "--forwarding", "local"})); }
    static void TearDownTestSuite() {
        delete sshd_;
        sshd_ = nullptr;
    }
    void SetUp() override { QV_REQUIRE_PEER(*sshd_); }
    static PeerProcess* sshd_;
};
PeerProcess* RemoteRefused::sshd_ = nullptr;

TEST_F(RemoteRefused, ServerRefusalEndsTheStartAndUnbindsLocalForwards) {
    const std::uint16_t local = free_port();
    ForwardSetup s;
    s.local_forwards = {fmt::format("127.0.0.1:{}:127.0.0.1:1", local)};
    s.remote_forwards = {fmt::format("127.0.0.1:{}:127.0.0.1:1", free_port())};
    ForwardRig rig(*sshd_, s);
    ASSERT_FALSE(rig.status().ok());
    EXPECT_EQ(rig.status().error().message.rfind("The server refused the remote forward: ", 0), 0u)
        << rig.status().error().message;
    EXPECT_FALSE(port_listening(local));
}

}  // namespace
}  // namespace qv::ssh
