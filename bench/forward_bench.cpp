// Bulk bytes through a local port forward: ours (a ForwardSet on its
// connection's own thread) against `ssh -N -L` on the same sshd, in one run.
// A sink on loopback counts what arrives. Prints both rates and whether ours
// reaches 0.7 times OpenSSH's.
//
//   forward_bench [MiB]   (default 1024; needs root for the test sshd)
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "ssh/ssh_forward.hpp"
#include "ssh_bench_peer.hpp"

namespace {

int listen_loopback(std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

int dial(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends `size` bytes into the forward at `port`; returns the seconds until
// the sink behind it has taken them all.
double push_through(std::uint16_t port, int sink, std::uint64_t size) {
    auto t0 = std::chrono::steady_clock::now();
    std::uint64_t got = 0;
    std::thread sink_thread([&] {
        int fd = ::accept(sink, nullptr, nullptr);
        std::vector<char> buf(1 << 20);
        ssize_t n;
        while ((n = ::read(fd, buf.data(), buf.size())) > 0) got += static_cast<std::uint64_t>(n);
        ::close(fd);
    });
    int fd = dial(port);
    if (fd < 0) qv::bench::SshdPeer::die("cannot reach the forward");
    std::string block(1 << 20, 'q');
    for (std::uint64_t sent = 0; sent < size;) {
        ssize_t n = ::write(fd, block.data(), std::min<std::uint64_t>(block.size(), size - sent));
        if (n <= 0) qv::bench::SshdPeer::die("write into the forward failed");
        sent += static_cast<std::uint64_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    sink_thread.join();
    ::close(fd);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (got != size) std::fprintf(stderr, "sink got %llu of %llu bytes\n", (unsigned long long)got, (unsigned long long)size);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace qv;
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const std::uint64_t size = mib << 20;
    bench::SshdPeer peer({"--max-seconds", "600"});
    std::uint16_t sink_port = 0;
    int sink = listen_loopback(sink_port);

    // Ours: the owner thread drives the connection and its forwards.
    std::atomic<bool> stop{false};
    std::atomic<int> local_port{0};
    std::thread owner([&] {
        auto o = peer.options();
        o.want_pty = false;
        auto c = ssh::SshConnection::open(std::move(o));
        if (!c.ok()) bench::SshdPeer::die(c.error().message.c_str());
        ssh::ForwardSetup setup;
        setup.local_forwards = {fmt::format("127.0.0.1:0:127.0.0.1:{}", sink_port)};
        auto set = ssh::ForwardSet::start((*c)->library_session(), setup);
        if (!set.ok()) bench::SshdPeer::die(set.error().message.c_str());
        local_port = (*set)->local_ports().at(0);
        std::vector<pollfd> fds;
        while (!stop) {
            fds.clear();
            fds.push_back(pollfd{(*c)->fd(), POLLIN, 0});
            (*set)->poll_fds(fds);
            ::poll(fds.data(), fds.size(), (*set)->wants_pump() ? 0 : 20);
            (*set)->pump();
            if (!(*c)->read_available().ok()) break;
        }
        (*set)->close();
        (*c)->close();
    });
    while (local_port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    double ours = push_through(static_cast<std::uint16_t>(local_port.load()), sink, size);
    stop = true;
    owner.join();

    // Theirs: ssh -N -L on a free port, until it listens.
    std::uint16_t their_port = 0;
    ::close(listen_loopback(their_port));
    auto args = bench::openssh_args(peer);
    args.insert(args.begin() + 1, {"-N", "-L", fmt::format("127.0.0.1:{}:127.0.0.1:{}", their_port, sink_port)});
    std::vector<char*> av;
    for (auto& s : args) av.push_back(s.data());
    av.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ssh", nullptr, nullptr, av.data(), environ) != 0) bench::SshdPeer::die("cannot start ssh");
    // Listening shows as the port being taken (a probe connection would
    // reach the sink too).
    for (int i = 0; i < 500; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(their_port);
        bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == EADDRINUSE;
        ::close(fd);
        if (taken) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    double theirs = push_through(their_port, sink, size);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    ::close(sink);

    const double a = static_cast<double>(size) / ours / (1 << 20), b = static_cast<double>(size) / theirs / (1 << 20);
    std::printf("forward_bench: %llu MiB; ours %.1f MiB/s (%.2f s), OpenSSH %.1f MiB/s (%.2f s); ratio %.2f (goal >= 0.70): %s\n",
                (unsigned long long)mib, a, ours, b, theirs, a / b, a / b >= 0.70 ? "met" : "NOT met");
    return 0;
}
