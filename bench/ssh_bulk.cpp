// Bulk output through our shell channel: `cat` of a 256 MiB file in the
// shell, against `ssh host cat file >/dev/null` on the same sshd, in one
// run. Prints both rates and whether ours reaches 0.7 times OpenSSH's.
//
//   ssh_bulk [MiB]   (default 256; needs root for the test sshd)
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "ssh_bench_peer.hpp"

int main(int argc, char** argv) {
    using namespace qv;
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    const std::uint64_t size = mib << 20;
    bench::SshdPeer peer({"--max-seconds", "600"});
    const std::string file = peer.str("dir") + "/bulk.bin";
    {
        std::ofstream f(file, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
        for (std::uint64_t i = 0; i < mib; ++i) f.write(block.data(), static_cast<std::streamsize>(block.size()));
    }

    auto o = peer.options();
    o.want_pty = false;  // a byte-exact channel, as `ssh host cat` gets
    auto t0 = std::chrono::steady_clock::now();
    auto c = ssh::SshConnection::open(std::move(o));
    if (!c.ok()) bench::SshdPeer::die(c.error().message.c_str());
    if (!(*c)->write("exec cat " + file + "\n").ok()) bench::SshdPeer::die("write failed");
    std::uint64_t got = bench::drive(**c, "", false);
    double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    c = make_error("closed");
    if (got != size) std::fprintf(stderr, "ours read %llu of %llu bytes\n", (unsigned long long)got, (unsigned long long)size);

    auto args = bench::openssh_args(peer);
    args.push_back("cat " + file);
    double theirs = bench::run_timed(args);

    const double a = static_cast<double>(size) / ours / (1 << 20), b = static_cast<double>(size) / theirs / (1 << 20);
    std::printf("ssh_bulk: %llu MiB; ours %.1f MiB/s (%.2f s), OpenSSH %.1f MiB/s (%.2f s); ratio %.2f (goal >= 0.70): %s\n",
                (unsigned long long)mib, a, ours, b, theirs, a / b, a / b >= 0.70 ? "met" : "NOT met");
    return 0;
}
