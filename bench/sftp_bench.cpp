// SFTP throughput: one 256 MiB file down and up through our SFTP client,
// against OpenSSH's `sftp` on the same sshd (sftp-server behind it), in one
// run. Prints the rates and whether ours reaches 0.5 times OpenSSH's; ours
// keeps one request in flight, OpenSSH's keeps many.
//
//   sftp_bench [MiB]   (default 256; needs root for the test sshd)
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/atomic_file.hpp"
#include "ssh/sftp.hpp"
#include "ssh_bench_peer.hpp"

namespace {

std::vector<std::string> openssh_sftp_args(const qv::bench::SshdPeer& peer, const std::string& batch) {
    return {"sftp", "-q", "-b", batch, "-o", "BatchMode=yes", "-o", "UserKnownHostsFile=" + peer.str("known_hosts"),
            "-o", "StrictHostKeyChecking=yes", "-o", "LogLevel=ERROR", "-F", "/dev/null", "-i", peer.str("key"),
            "-P", std::to_string(peer.port()), peer.str("user") + "@" + peer.str("host")};
}

double rate(std::uint64_t bytes, double seconds) { return static_cast<double>(bytes) / seconds / (1 << 20); }

}  // namespace

int main(int argc, char** argv) {
    using namespace qv;
    using Clock = std::chrono::steady_clock;
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    const std::uint64_t size = mib << 20;
    bench::SshdPeer peer({"--sftp", "server", "--max-seconds", "900"});
    const std::string dir = peer.str("dir") + "/sftp";
    ::mkdir(dir.c_str(), 0777);
    ::chmod(dir.c_str(), 0777);
    std::string data(size, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
    const std::string source = dir + "/source.bin";
    if (!platform::write_file_atomic(source, data, 0644).ok()) bench::SshdPeer::die("cannot write the source file");

    auto c = ssh::SshConnection::open(peer.options());
    if (!c.ok()) bench::SshdPeer::die(c.error().message.c_str());

    auto t0 = Clock::now();
    auto got = ssh::sftp_get(**c, source);
    const double our_get = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!got.ok()) bench::SshdPeer::die(got.error().message.c_str());
    if (*got != data) bench::SshdPeer::die("our download differs from the file");

    t0 = Clock::now();
    auto put = ssh::sftp_put(**c, dir + "/ours.bin", data);
    const double our_put = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!put.ok()) bench::SshdPeer::die(put.error().message.c_str());
    c = make_error("closed");

    const std::string get_batch = dir + "/get.batch", put_batch = dir + "/put.batch";
    std::ofstream(get_batch) << "get " << source << " " << dir << "/theirs-get.bin\n";
    std::ofstream(put_batch) << "put " << source << " " << dir << "/theirs-put.bin\n";
    // OpenSSH's time includes its connect and sign-in; ours above does not.
    const double their_get = bench::run_timed(openssh_sftp_args(peer, get_batch));
    const double their_put = bench::run_timed(openssh_sftp_args(peer, put_batch));

    const double get_ratio = rate(size, our_get) / rate(size, their_get);
    const double put_ratio = rate(size, our_put) / rate(size, their_put);
    std::printf("sftp_bench: %llu MiB\n", static_cast<unsigned long long>(mib));
    std::printf("  get: ours %.1f MiB/s (%.2f s), OpenSSH %.1f MiB/s (%.2f s); ratio %.2f (goal >= 0.50): %s\n",
                rate(size, our_get), our_get, rate(size, their_get), their_get, get_ratio,
                get_ratio >= 0.5 ? "met" : "NOT met");
    std::printf("  put: ours %.1f MiB/s (%.2f s), OpenSSH %.1f MiB/s (%.2f s); ratio %.2f (goal >= 0.50): %s\n",
                rate(size, our_put), our_put, rate(size, their_put), their_put, put_ratio,
                put_ratio >= 0.5 ? "met" : "NOT met");
    return 0;
}
