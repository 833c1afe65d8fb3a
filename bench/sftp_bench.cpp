// SFTP throughput: one 256 MiB file down and up through our SFTP client,
// against OpenSSH's `sftp` on the same sshd (sftp-server behind it), in one
// run. Prints the rates and whether ours reaches 0.9 times OpenSSH's. Both
// stream to and from disk with a window of requests in flight.
//
//   sftp_bench [MiB]   (default 256; needs root for the test sshd)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>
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

    // Three rounds, ours and theirs side by side in each, and the medians:
    // a shared machine's noise moves single runs by half.
    constexpr int kRounds = 3;
    std::vector<double> ours_get_s, ours_put_s, theirs_get_s, theirs_put_s;
    for (int round = 0; round < kRounds; ++round) {
        double our_get = 0, our_put = 0, their_get = 0, their_put = 0;
        auto c = ssh::SshConnection::open(peer.options());
        if (!c.ok()) bench::SshdPeer::die(c.error().message.c_str());

        // Ours as the session task does it: into a file beside the target that
        // replaces it at the end, and up from a file read piece by piece.
        const std::string ours_get = dir + "/ours-get.bin";
        auto t0 = Clock::now();
        {
            auto out = platform::AtomicFileWriter::begin(ours_get, 0644);
            if (!out.ok()) bench::SshdPeer::die(out.error().message.c_str());
            auto got = ssh::sftp_get_stream(**c, source, [&](std::string_view b) { return out->write(b); });
            if (!got.ok()) bench::SshdPeer::die(got.error().message.c_str());
            if (!out->commit(platform::AtomicFileWriter::Flush::No).ok()) bench::SshdPeer::die("cannot finish our download");
        }
        our_get = std::chrono::duration<double>(Clock::now() - t0).count();
        if (platform::read_file_bytes(ours_get) != data) bench::SshdPeer::die("our download differs from the file");

        t0 = Clock::now();
        {
            const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
            auto put = ssh::sftp_put_stream(**c, dir + "/ours.bin", [&](char* b, std::size_t max) -> qv::Result<std::size_t> {
                const ssize_t n = ::read(fd, b, max);
                if (n < 0) return make_error("read failed");
                return static_cast<std::size_t>(n);
            });
            ::close(fd);
            if (!put.ok()) bench::SshdPeer::die(put.error().message.c_str());
        }
        our_put = std::chrono::duration<double>(Clock::now() - t0).count();
        c = make_error("closed");

        const std::string get_batch = dir + "/get.batch", put_batch = dir + "/put.batch";
        std::ofstream(get_batch) << "get " << source << " " << dir << "/theirs-get.bin\n";
        std::ofstream(put_batch) << "put " << source << " " << dir << "/theirs-put.bin\n";
        // OpenSSH's time includes its connect and sign-in; ours above does not.
        their_get = bench::run_timed(openssh_sftp_args(peer, get_batch));
        their_put = bench::run_timed(openssh_sftp_args(peer, put_batch));

        ours_get_s.push_back(our_get);
        ours_put_s.push_back(our_put);
        theirs_get_s.push_back(their_get);
        theirs_put_s.push_back(their_put);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double our_get = median(ours_get_s), our_put = median(ours_put_s);
    const double their_get = median(theirs_get_s), their_put = median(theirs_put_s);
    const double get_ratio = rate(size, our_get) / rate(size, their_get);
    const double put_ratio = rate(size, our_put) / rate(size, their_put);
    std::printf("sftp_bench: %llu MiB, median of %d rounds\n", static_cast<unsigned long long>(mib), kRounds);
    std::printf("  get: ours %.1f MiB/s (%.2f s), OpenSSH %.1f MiB/s (%.2f s); ratio %.2f (goal >= 0.90): %s\n",
                rate(size, our_get), our_get, rate(size, their_get), their_get, get_ratio,
                get_ratio >= 0.9 ? "met" : "NOT met");
    std::printf("  put: ours %.1f MiB/s (%.2f s), OpenSSH %.1f MiB/s (%.2f s); ratio %.2f (goal >= 0.90): %s\n",
                rate(size, our_put), our_put, rate(size, their_put), their_put, put_ratio,
                put_ratio >= 0.9 ? "met" : "NOT met");
    return 0;
}
