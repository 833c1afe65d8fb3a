// Serial peers for tests: a pty whose master the test owns (it reads the
// termios our port set and journals every byte with its time), a socat pty
// pair, child processes (lrzsz) on a pty end, and a port that records breaks.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/serial.hpp"

extern char** environ;

namespace qv::testing {

using Clock = std::chrono::steady_clock;

inline bool require_peers() {
    const char* v = std::getenv("QUIVENLY_TEST_REQUIRE_PEERS");
    return v != nullptr && std::string(v) == "1";
}

inline bool have_program(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// Skips (or fails under QUIVENLY_TEST_REQUIRE_PEERS=1) when a peer program is
// missing.
#define QV_REQUIRE_PROGRAM(path)                                                 \
    do {                                                                         \
        if (!::qv::testing::have_program(path)) {                                \
            if (::qv::testing::require_peers()) FAIL() << "missing peer " << path; \
            GTEST_SKIP() << "missing peer " << path;                             \
        }                                                                        \
    } while (0)

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qv-serial-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// One received chunk as the device side saw it.
struct JournalEntry {
    Clock::time_point at;
    std::string bytes;
};

// A pty the test owns. The slave path is what our port opens; the master is
// the "device". A reader thread journals what arrives and may answer it.
class PtyDevice {
public:
    // Gets what arrived and the master fd (for tcgetattr); returns the reply.
    using Responder = std::function<std::string(const std::string& got, int master)>;

    PtyDevice() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        slave_path_ = ::ptsname(master_);
        // Keep one slave fd so the master never sees a hang-up between opens,
        // and start raw so nothing is echoed before our port sets its mode.
        slave_hold_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t{};
        if (slave_hold_ >= 0 && ::tcgetattr(slave_hold_, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(slave_hold_, TCSANOW, &t);
        }
    }
    ~PtyDevice() {
        stop();
        if (slave_hold_ >= 0) ::close(slave_hold_);
        if (master_ >= 0) ::close(master_);
    }
    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;

    bool ok() const { return master_ >= 0 && slave_hold_ >= 0; }
    const std::string& path() const { return slave_path_; }
    int master() const { return master_; }

    void start(Responder responder = {}) {
        responder_ = std::move(responder);
        running_ = true;
        started_ = Clock::now();
        thread_ = std::thread([this] { loop(); });
    }
    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }
    void write(const std::string& s) { (void)!::write(master_, s.data(), s.size()); }

    std::vector<JournalEntry> journal() {
        std::lock_guard<std::mutex> g(mu_);
        return journal_;
    }
    std::string received() {
        std::string all;
        for (const auto& e : journal()) all += e.bytes;
        return all;
    }
    Clock::time_point started() const { return started_; }

private:
    void loop() {
        char buf[4096];
        while (running_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) continue;
            std::string got(buf, static_cast<std::size_t>(n));
            {
                std::lock_guard<std::mutex> g(mu_);
                journal_.push_back({Clock::now(), got});
            }
            if (responder_) {
                std::string reply = responder_(got, master_);
                if (!reply.empty()) write(reply);
            }
        }
    }

    int master_ = -1;
    int slave_hold_ = -1;
    std::string slave_path_;
    Responder responder_;
    std::atomic<bool> running_{false};
    std::thread thread_;
    std::mutex mu_;
    std::vector<JournalEntry> journal_;
    Clock::time_point started_{};
};

// A child process, ended by its pid when the handle goes.
class Child {
public:
    Child() = default;
    // Runs argv[0] (a full path) in `dir` with stdin and stdout on `tty` (when
    // not empty) and stderr into `log`.
    bool spawn(const std::vector<std::string>& argv, const std::string& tty = {}, const std::string& dir = {},
               const std::string& log = "/dev/null") {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
        if (!tty.empty()) {
            posix_spawn_file_actions_addopen(&fa, 0, tty.c_str(), O_RDWR | O_NOCTTY, 0);
            posix_spawn_file_actions_adddup2(&fa, 0, 1);
        } else {
            posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        }
        posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // Its own process group, so ending it ends what it started.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        std::vector<char*> args;
        std::vector<std::string> copy = argv;
        for (auto& a : copy) args.push_back(a.data());
        args.push_back(nullptr);
        int rc = ::posix_spawn(&pid_, copy[0].c_str(), &fa, &attr, args.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) pid_ = -1;
        return rc == 0;
    }
    // Waits for the exit up to `limit`; answers the exit status or nothing.
    std::optional<int> wait_for(std::chrono::milliseconds limit) {
        if (pid_ <= 0) return status_;
        auto end = Clock::now() + limit;
        for (;;) {
            int st = 0;
            pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return status_;
            }
            if (Clock::now() >= end) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        int st = 0;
        ::waitpid(pid_, &st, 0);
        pid_ = -1;
    }
    ~Child() { kill(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// `socat` joining two ptys, linked as <dir>/ttyA and <dir>/ttyB.
class SocatPair {
public:
    explicit SocatPair(const std::filesystem::path& dir) : a_((dir / "ttyA").string()), b_((dir / "ttyB").string()) {
        if (!have_program("/usr/bin/socat")) return;
        child_.spawn({"/usr/bin/socat", "pty,raw,echo=0,link=" + a_, "pty,raw,echo=0,link=" + b_});
        auto end = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < end) {
            if (std::filesystem::exists(a_) && std::filesystem::exists(b_)) {
                // socat ends when one side has no opener left (a program that
                // exits between two transfers would take the pair with it):
                // keep both open for the pair's life. These fds never read.
                hold_a_ = ::open(a_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
                hold_b_ = ::open(b_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
                ready_ = hold_a_ >= 0 && hold_b_ >= 0;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~SocatPair() {
        if (hold_a_ >= 0) ::close(hold_a_);
        if (hold_b_ >= 0) ::close(hold_b_);
    }
    SocatPair(const SocatPair&) = delete;
    SocatPair& operator=(const SocatPair&) = delete;
    bool ok() const { return ready_; }
    const std::string& a() const { return a_; }
    const std::string& b() const { return b_; }

private:
    std::string a_;
    std::string b_;
    Child child_;
    int hold_a_ = -1;
    int hold_b_ = -1;
    bool ready_ = false;
};

// Sits in front of a real port and records when a break was set and cleared
// (ptys accept TIOCSBRK but carry no break, so the line cannot show it).
class RecordingPort final : public platform::SerialIo {
public:
    explicit RecordingPort(std::unique_ptr<platform::SerialIo> inner) : inner_(std::move(inner)) {}

    Result<std::size_t> read(std::uint8_t* buf, std::size_t n) override { return inner_->read(buf, n); }
    using platform::SerialIo::write_all;
    Status write_all(const std::uint8_t* data, std::size_t n) override {
        {
            std::lock_guard<std::mutex> g(mu_);
            writes_.push_back({Clock::now(), std::string(reinterpret_cast<const char*>(data), n)});
        }
        return inner_->write_all(data, n);
    }
    Status flush() override { return inner_->flush(); }
    Status set_read_timeout(std::chrono::milliseconds t) override { return inner_->set_read_timeout(t); }
    std::chrono::milliseconds read_timeout() const override { return inner_->read_timeout(); }
    Status set_baud(std::uint32_t baud) override {
        bauds_.push_back(baud);
        return inner_->set_baud(baud);
    }
    std::uint32_t baud() const override { return inner_->baud(); }
    Status clear_input() override { return inner_->clear_input(); }
    Status set_break() override {
        break_on_.push_back(Clock::now());
        return inner_->set_break();
    }
    Status clear_break() override {
        break_off_.push_back(Clock::now());
        return inner_->clear_break();
    }
    Result<platform::ModemLines> modem_lines() override { return inner_->modem_lines(); }

    std::vector<Clock::time_point> break_on_;
    std::vector<Clock::time_point> break_off_;
    std::vector<std::uint32_t> bauds_;
    std::vector<JournalEntry> writes() {
        std::lock_guard<std::mutex> g(mu_);
        return writes_;
    }

private:
    std::unique_ptr<platform::SerialIo> inner_;
    std::mutex mu_;
    std::vector<JournalEntry> writes_;
};

// Adds a fixed delay before every write, as a real line's latency would.
// lrzsz's rb and rx send each "C" or ACK and only then flush their input;
// over a pty an answer can arrive inside that gap and be thrown away.
class LatencyPort final : public platform::SerialIo {
public:
    LatencyPort(platform::SerialIo& inner, std::chrono::milliseconds delay) : inner_(inner), delay_(delay) {}
    Result<std::size_t> read(std::uint8_t* buf, std::size_t n) override { return inner_.read(buf, n); }
    using platform::SerialIo::write_all;
    Status write_all(const std::uint8_t* data, std::size_t n) override {
        std::this_thread::sleep_for(delay_);
        return inner_.write_all(data, n);
    }
    Status flush() override { return inner_.flush(); }
    Status set_read_timeout(std::chrono::milliseconds t) override { return inner_.set_read_timeout(t); }
    std::chrono::milliseconds read_timeout() const override { return inner_.read_timeout(); }
    Status set_baud(std::uint32_t baud) override { return inner_.set_baud(baud); }
    std::uint32_t baud() const override { return inner_.baud(); }
    Status clear_input() override { return inner_.clear_input(); }
    Status set_break() override { return inner_.set_break(); }
    Status clear_break() override { return inner_.clear_break(); }
    Result<platform::ModemLines> modem_lines() override { return inner_.modem_lines(); }

private:
    platform::SerialIo& inner_;
    std::chrono::milliseconds delay_;
};

inline std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> v(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return v;
}

inline std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& p, const std::vector<std::uint8_t>& data) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

}  // namespace qv::testing
