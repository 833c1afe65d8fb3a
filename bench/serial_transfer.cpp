// YMODEM throughput over a socat pty pair: our sender to our receiver, then
// lrzsz's sb to rb, 4 MiB each, in one run. Prints both rates and their ratio.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial.hpp"
#include "runtime/serial/modem.hpp"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kSize = 4 * 1024 * 1024;

pid_t spawn(const std::vector<std::string>& argv, const std::string& tty = {}, const std::string& dir = {}) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    if (!tty.empty()) {
        posix_spawn_file_actions_addopen(&fa, 0, tty.c_str(), O_RDWR | O_NOCTTY, 0);
        posix_spawn_file_actions_adddup2(&fa, 0, 1);
    }
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, copy[0].c_str(), &fa, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

void end(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

struct Pair {
    fs::path dir;
    pid_t pid = -1;
    std::string a, b;
    explicit Pair(const fs::path& d) : dir(d), a((d / "ttyA").string()), b((d / "ttyB").string()) {
        pid = spawn({"/usr/bin/socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b});
        auto until = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < until && !(fs::exists(a) && fs::exists(b))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~Pair() { end(pid); }
};

std::unique_ptr<qv::platform::SerialPort> open_end(const std::string& path) {
    qv::platform::SerialSettings s;
    s.baud = 115200;
    s.read_timeout = std::chrono::milliseconds(5000);
    auto p = qv::platform::SerialPort::open(path, s);
    if (!p) {
        std::fprintf(stderr, "open %s: %s\n", path.c_str(), p.error().message.c_str());
        return nullptr;
    }
    return std::move(p).value();
}

double mib_per_s(std::size_t bytes, Clock::duration d) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0) / std::chrono::duration<double>(d).count();
}

}  // namespace

int main() {
    std::string tmpl = (fs::temp_directory_path() / "qv-bench-serial-XXXXXX").string();
    fs::path root = mkdtemp(tmpl.data());
    std::vector<std::uint8_t> data(kSize);
    std::uint32_t x = 12345;
    for (auto& b : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }

    double ours = 0;
    {
        fs::create_directories(root / "ours");
        Pair pair(root / "ours");
        auto a = open_end(pair.a);
        auto b = open_end(pair.b);
        if (!a || !b) return 1;
        auto t0 = Clock::now();
        auto rx = std::async(std::launch::async, [&] { return qv::runtime::modem::ymodem_receive_file(*b); });
        auto st = qv::runtime::modem::ymodem_send_file(*a, "bench.bin", data);
        auto got = rx.get();
        auto took = Clock::now() - t0;
        if (!st.ok() || !got.ok() || got->data != data) {
            std::fprintf(stderr, "our transfer failed: %s\n",
                         !st.ok() ? st.error().message.c_str() : got.ok() ? "data differs" : got.error().message.c_str());
            return 1;
        }
        ours = mib_per_s(kSize, took);
    }

    double theirs = 0;
    {
        fs::path dir = root / "lrzsz";
        fs::create_directories(dir / "in");
        {
            std::ofstream f(dir / "bench.bin", std::ios::binary);
            f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        }
        Pair pair(dir);
        auto t0 = Clock::now();
        pid_t rb = spawn({"/usr/bin/rb", "-q"}, pair.b, (dir / "in").string());
        pid_t sb = spawn({"/usr/bin/sb", "-q", "bench.bin"}, pair.a, dir.string());
        int status = 0;
        waitpid(rb, &status, 0);  // rb ends once the batch is done; sb waits on
        auto took = Clock::now() - t0;
        end(sb);
        if (!fs::exists(dir / "in" / "bench.bin") || fs::file_size(dir / "in" / "bench.bin") != kSize) {
            std::fprintf(stderr, "sb -> rb did not deliver the file\n");
            return 1;
        }
        theirs = mib_per_s(kSize, took);
    }

    std::printf("ymodem 4 MiB over a socat pty pair\n");
    std::printf("  quivenly -> quivenly  %8.2f MiB/s\n", ours);
    std::printf("  sb -> rb (lrzsz)      %8.2f MiB/s\n", theirs);
    std::printf("  ratio                 %8.2f (goal >= 0.95)\n", ours / theirs);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
