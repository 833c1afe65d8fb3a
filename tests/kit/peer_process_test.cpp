// The gtest side of the test-peer kit: a peer started from C++ answers on
// its port and is gone, with all it started, once the handle is dropped.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "peers/peer_process.hpp"

namespace {

bool running(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    auto close_paren = line.rfind(')');
    return close_paren != std::string::npos && close_paren + 2 < line.size() &&
           line[close_paren + 2] != 'Z';
}

bool gone_within(int pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (running(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Reads from a TCP connection until `want` shows up or two seconds pass.
std::string read_until(const std::string& host, int port, const std::string& want) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    std::string got;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        timeval tv{2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[4096];
        while (got.find(want) == std::string::npos) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    return got;
}

TEST(PeerProcess, DevsimAnswersAndIsGoneAfterTheHandle) {
    int devsim_pid = 0;
    std::string journal;
    {
        auto dev = qv::test::PeerProcess::start({"devsim", "--mode", "junos"});
        QV_REQUIRE_PEER(dev);
        EXPECT_EQ(dev.host(), "127.0.0.1");
        ASSERT_GT(dev.port(), 0);
        EXPECT_NE(read_until(dev.host(), dev.port(), "user@r1> ").find("{master:0}\r\nuser@r1> "),
                  std::string::npos);
        devsim_pid = dev.pid();
        EXPECT_TRUE(running(devsim_pid));
        journal = dev.str("journal");
        EXPECT_FALSE(journal.empty());
    }
    EXPECT_TRUE(gone_within(devsim_pid, std::chrono::seconds(5)));
    EXPECT_NE(access(journal.c_str(), F_OK), 0) << journal << " was left behind";
}

TEST(PeerProcess, APeerThatCannotStartSaysWhy) {
    auto bad = qv::test::PeerProcess::start({"no-such-peer"});
    EXPECT_FALSE(bad.ok());
    EXPECT_NE(bad.error().find("exited before it was ready"), std::string::npos) << bad.error();
    auto refused = qv::test::PeerProcess::start({"devsim", "--telnet", "1", "--bind", "192.0.2.1"});
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("devsim: cannot listen on 192.0.2.1:1"), std::string::npos)
        << refused.error();
}

}  // namespace
