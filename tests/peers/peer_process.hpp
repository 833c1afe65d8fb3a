// Starts a test peer from a gtest (`python3 tests/peers/peers.py KIND ARGS...`)
// and stops it, with everything it started, when the handle goes away.
//
//   auto dev = qv::test::PeerProcess::start({"devsim", "--mode", "ios"});
//   QV_REQUIRE_PEER(dev);            // skip, or fail with QUIVENLY_TEST_REQUIRE_PEERS=1
//   connect_to(dev.host(), dev.port());
//   dev.str("journal");              // any member of the peer's JSON line
//
// The supervisor runs in a session of its own and watches its standard
// input: the destructor closes it, sends SIGTERM, waits, then kills the
// process group. If the test process dies, the pipe closes and the
// supervisor cleans up by itself.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"

namespace qv::test {

// Defined by both test-support headers; whichever comes first wins.
#ifndef QV_TEST_PEERS_REQUIRED
#define QV_TEST_PEERS_REQUIRED
inline bool peers_required() {
    const char* v = std::getenv("QUIVENLY_TEST_REQUIRE_PEERS");
    return v != nullptr && std::string(v) == "1";
}
#endif

inline std::string peers_dir() {
    if (const char* v = std::getenv("QUIVENLY_PEERS_DIR"); v != nullptr && *v != '\0') {
        return v;
    }
#ifdef QUIVENLY_PEERS_DIR
    return QUIVENLY_PEERS_DIR;
#else
    return "tests/peers";
#endif
}

class PeerProcess {
public:
    static PeerProcess start(std::vector<std::string> args,
                             std::chrono::milliseconds ready_timeout = std::chrono::seconds(30)) {
        PeerProcess p;
        const std::string python = "/usr/bin/python3";
        if (access(python.c_str(), X_OK) != 0) {
            p.error_ = "test peer needs " + python + " (scripts/test installs it)";
            return p;
        }
        std::vector<std::string> argv_s = {python, peers_dir() + "/peers.py"};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);

        int in_pipe[2];
        int out_pipe[2];
        if (pipe2(in_pipe, O_CLOEXEC) != 0) {
            p.error_ = "pipe failed";
            return p;
        }
        if (pipe2(out_pipe, O_CLOEXEC) != 0) {
            close(in_pipe[0]);
            close(in_pipe[1]);
            p.error_ = "pipe failed";
            return p;
        }
        pid_t pid = fork();
        if (pid < 0) {
            for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) close(fd);
            p.error_ = "fork failed";
            return p;
        }
        if (pid == 0) {
            // Only async-signal-safe calls between fork and exec.
            setsid();
            dup2(in_pipe[0], 0);
            dup2(out_pipe[1], 1);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in_pipe[0]);
        close(out_pipe[1]);
        p.pid_ = pid;
        p.stdin_fd_ = in_pipe[1];
        p.read_ready_line(out_pipe[0], ready_timeout, "peers.py " + (args.empty() ? "" : args[0]));
        close(out_pipe[0]);
        if (!p.error_.empty()) p.stop();
        return p;
    }

    PeerProcess() = default;
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    PeerProcess(PeerProcess&& o) noexcept { *this = std::move(o); }
    PeerProcess& operator=(PeerProcess&& o) noexcept {
        if (this != &o) {
            stop();
            pid_ = std::exchange(o.pid_, -1);
            stdin_fd_ = std::exchange(o.stdin_fd_, -1);
            info_ = std::move(o.info_);
            error_ = std::move(o.error_);
        }
        return *this;
    }
    ~PeerProcess() { stop(); }

    bool ok() const { return error_.empty() && info_.is_object(); }
    const std::string& error() const { return error_; }
    const json::Value& info() const { return info_; }
    std::string str(const char* key) const {
        auto it = info_.find(key);
        return it != info_.end() && it->is_string() ? it->get<std::string>() : std::string();
    }
    int integer(const char* key) const {
        auto it = info_.find(key);
        return it != info_.end() && it->is_number_integer() ? it->get<int>() : 0;
    }
    std::string host() const { return str("host"); }
    int port() const { return integer("port"); }
    int pid() const { return integer("pid"); }

    // Stops the supervisor, which kills everything it started; then the
    // process group, for anything left.
    void stop() {
        if (stdin_fd_ >= 0) {
            close(stdin_fd_);
            stdin_fd_ = -1;
        }
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        siginfo_t si{};
        for (;;) {
            si.si_pid = 0;
            // WNOWAIT keeps the process group id reserved until killpg below.
            if (waitid(P_PID, pid_, &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == pid_) break;
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        killpg(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    void read_ready_line(int fd, std::chrono::milliseconds timeout, const std::string& what) {
        std::string buf;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (buf.find('\n') == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                error_ = what + ": no ready line within " + std::to_string(timeout.count()) + " ms";
                return;
            }
            pollfd pfd{fd, POLLIN, 0};
            int r = poll(&pfd, 1, static_cast<int>(left.count()));
            if (r <= 0) continue;
            char chunk[4096];
            ssize_t n = read(fd, chunk, sizeof chunk);
            if (n <= 0) {
                error_ = what + ": exited before it was ready (see its standard error above)";
                return;
            }
            buf.append(chunk, static_cast<size_t>(n));
        }
        auto parsed = json::parse(buf.substr(0, buf.find('\n')));
        if (!parsed.ok()) {
            error_ = what + ": unreadable ready line: " + parsed.error().message;
            return;
        }
        info_ = std::move(parsed.value());
        if (auto it = info_.find("error"); it != info_.end()) {
            error_ = what + ": " + (it->is_string() ? it->get<std::string>() : it->dump());
        }
    }

    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    json::Value info_;
    std::string error_;
};

}  // namespace qv::test

// A peer that could not start is a visible skip, or a failure when
// QUIVENLY_TEST_REQUIRE_PEERS=1 (CI installs every peer).
#define QV_REQUIRE_PEER(peer)                                                \
    do {                                                                     \
        if (!(peer).ok()) {                                                  \
            if (::qv::test::peers_required()) {                              \
                FAIL() << "peer required but unavailable: " << (peer).error(); \
            } else {                                                         \
                GTEST_SKIP() << (peer).error();                              \
            }                                                                \
        }                                                                    \
    } while (0)

namespace qv::test {

// A test suite that shares one peer: started with Suite::peer_args() before
// the suite's first test and stopped after its last; each test is skipped
// (or fails, as QV_REQUIRE_PEER says) when the peer did not start. Base is
// the fixture the suite would otherwise derive from.
//
//   class SftpPeer : public SharedPeerTest<SftpPeer> {
//   public:
//       static std::vector<std::string> peer_args() { return {"sshd"}; }
//   };
template <class Suite, class Base = ::testing::Test>
class SharedPeerTest : public Base {
protected:
    static void SetUpTestSuite() { peer_ = new PeerProcess(PeerProcess::start(Suite::peer_args())); }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
    }
    void SetUp() override {
        Base::SetUp();
        QV_REQUIRE_PEER(*peer_);
    }
    static inline PeerProcess* peer_ = nullptr;
};

}  // namespace qv::test
