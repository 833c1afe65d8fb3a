// Time to the first shell prompt against the test sshd: our connection
// (password sign-in, PTY, shell, until the prompt shows) against OpenSSH's
// `ssh -o BatchMode=yes ... true`, alternating, in one run. Prints both
// medians and whether ours stays within 1.1 times OpenSSH's.
//
//   ssh_connect [rounds]   (default 30; needs root for the test sshd)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ssh_bench_peer.hpp"

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    using namespace qv;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    bench::SshdPeer peer({"--max-seconds", "600"});
    auto ssh_args = bench::openssh_args(peer);
    ssh_args.push_back("true");

    std::vector<double> ours, theirs;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        auto c = ssh::SshConnection::open(peer.options());
        if (!c.ok()) bench::SshdPeer::die(c.error().message.c_str());
        // The prompt of the test user's bash ends in "$ ".
        bench::drive(**c, "$ ");
        ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        c = make_error("closed");
        theirs.push_back(bench::run_timed(ssh_args));
    }
    const double a = median(ours) * 1000, b = median(theirs) * 1000;
    std::printf("ssh_connect: %d rounds; ours median %.1f ms (min %.1f), OpenSSH median %.1f ms (min %.1f); "
                "ratio %.2f (goal <= 1.10): %s\n",
                rounds, a, *std::min_element(ours.begin(), ours.end()) * 1000, b,
                *std::min_element(theirs.begin(), theirs.end()) * 1000, a / b, a / b <= 1.10 ? "met" : "NOT met");
    return 0;
}
