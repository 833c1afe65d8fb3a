// Port forwards started with an SSH session through the real open step and
// run loop: OpenSSH's sshd on loopback, a Python page server as the far end,
// curl as the client.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "peers/peer_process.hpp"
#include "runtime/session_driver.hpp"
#include "ssh/ssh_forward.hpp"

namespace qv::runtime {
namespace {

using test::PeerProcess;

std::string run_command(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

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

bool port_listening(std::uint16_t port) {
    return run_command(fmt::format("ss -Hltn 'sport = :{}'", port)).find(fmt::format(":{}", port)) !=
           std::string::npos;
}

class SessionForwards : public testing::SessionDriverTest {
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
        SessionDriverTest::SetUp();
        QV_REQUIRE_PEER(*sshd_);
        QV_REQUIRE_PEER(*page_);
        if (::access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "curl is missing";
    }
    ConnectRequest profile() const {
        ConnectRequest p;
        p.protocol = Protocol::Ssh;
        p.host = sshd_->host();
        p.port = static_cast<std::uint16_t>(sshd_->port());
        p.username = sshd_->str("user");
        p.password = sshd_->str("password");
        for (const auto& [k, fp] : sshd_->info()["fingerprints"].items()) p.hostKeys.push_back(fp.get<std::string>());
        p.logEnabled = false;
        return p;
    }
    static std::string target() { return fmt::format("{}:{}", page_->host(), page_->port()); }
    static PeerProcess* sshd_;
    static PeerProcess* page_;
};
PeerProcess* SessionForwards::sshd_ = nullptr;
PeerProcess* SessionForwards::page_ = nullptr;

TEST_F(SessionForwards, LocalForwardServesWhileTheShellRunsAndCloseUnbinds) {
    const std::uint16_t port = free_port();
    ConnectRequest p = profile();
    p.localForwards = {fmt::format("127.0.0.1:{}:{}", port, target())};
    const std::string id = open_ok(p);
    ASSERT_FALSE(id.empty());

    EXPECT_EQ(run_command(fmt::format("curl -sS --max-time 10 http://127.0.0.1:{}/", port)), page_->str("text"));
    // The shell keeps working beside the forward.
    type(id, "echo fwd-$((6*7))\r");
    wait_output(id, "fwd-42");
    const std::string codes = run_command(fmt::format(
        "seq 20 | xargs -P 20 -I{{}} curl -sS --max-time 20 -o /dev/null -w '%{{http_code}}\\n' "
        "http://127.0.0.1:{}/",
        port));
    EXPECT_EQ(std::count(codes.begin(), codes.end(), '\n'), 20) << codes;
    EXPECT_EQ(codes.find_first_not_of("200\n"), std::string::npos) << codes;

    ASSERT_TRUE(port_listening(port));
    ASSERT_TRUE(rt().close_session(id).ok());
    ASSERT_TRUE(wait_until([&] { return !is_live(id); }));
    EXPECT_TRUE(wait_until([&] { return !port_listening(port); }));
}

TEST_F(SessionForwards, AStartErrorEndsTheOpenAndUnbindsEarlierListeners) {
    struct Row {
        const char* name;
        bool from_outside;
        std::string listen;  // the second forward's listen address
        std::string expected;
    };
    const std::uint16_t taken = sshd_->port();
    const std::uint16_t outside = free_port();
    const Row rows[] = {
        {"port in use", false, fmt::format("127.0.0.1:{}", taken),
         fmt::format("Could not listen on 127.0.0.1:{} (Address already in use).", taken)},
        {"outside caller on every interface", true, fmt::format("0.0.0.0:{}", outside),
         ssh::outside_listen_refused_text("0.0.0.0", outside)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::uint16_t first = free_port();
        ConnectRequest p = profile();
        p.localForwards = {fmt::format("127.0.0.1:{}:{}", first, target()), row.listen + ":" + target()};
        OpenOptions o;
        o.from_outside = row.from_outside;
        auto outcome = open(p, o);
        auto* f = std::get_if<ConnectFailure>(&outcome);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->message, row.expected);
        EXPECT_TRUE(wait_until([&] { return !port_listening(first); }));
    }
}

}  // namespace
}  // namespace qv::runtime
