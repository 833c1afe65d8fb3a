// The throwaway sshd of tests/peers for the SSH benchmarks, plus a timed
// child process and the poll loop the benchmarks drive a connection with.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "ssh/ssh_connection.hpp"

extern char** environ;

namespace qv::bench {

// tests/peers beside this source file's folder.
inline std::string peers_dir() {
    return (std::filesystem::path(__FILE__).parent_path().parent_path() / "tests" / "peers").string();
}

// `peers.py sshd ARGS`: the supervisor lives while its standard input is
// open; closing it (or this process ending) stops sshd.
class SshdPeer {
public:
    explicit SshdPeer(std::vector<std::string> args) {
        std::vector<std::string> argv_s{"/usr/bin/python3", peers_dir() + "/peers.py", "sshd"};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) die("pipe failed");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        if (posix_spawn(&pid_, argv[0], &fa, &attr, argv.data(), environ) != 0) die("cannot start peers.py");
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        auto parsed = json::parse(line);
        if (!parsed.ok() || !parsed->is_object() || parsed->contains("error")) die(("sshd peer: " + line).c_str());
        info_ = std::move(parsed.value());
    }
    ~SshdPeer() {
        ::close(stdin_);
        kill(pid_, SIGTERM);
        int st = 0;
        waitpid(pid_, &st, 0);
    }
    std::string str(const char* k) const { return info_[k].get<std::string>(); }
    int port() const { return info_["port"].get<int>(); }
    const json::Value& info() const { return info_; }

    ssh::SshConnectOptions options() const {
        ssh::SshConnectOptions o;
        o.host = str("host");
        o.port = static_cast<std::uint16_t>(port());
        o.user = str("user");
        o.password = str("password");
        std::vector<std::string> fps;
        for (const auto& [k, v] : info_["fingerprints"].items()) fps.push_back(v.get<std::string>());
        o.verify_host_key = [fps](const ssh::HostKeyView& key, ssh::OpenDeadline&) -> Status {
            for (const auto& f : fps)
                if (f == key.sha256) return {};
            return make_error("unexpected host key " + key.sha256);
        };
        return o;
    }

    static void die(const char* why) {
        std::fprintf(stderr, "%s\n", why);
        std::exit(2);
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    json::Value info_;
};

// Runs a program with standard output to /dev/null; seconds it took.
inline double run_timed(const std::vector<std::string>& args) {
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) SshdPeer::die("cannot start ssh");
    int st = 0;
    waitpid(pid, &st, 0);
    posix_spawn_file_actions_destroy(&fa);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) SshdPeer::die("ssh failed");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// OpenSSH client arguments for the peer, key sign-in, no questions.
inline std::vector<std::string> openssh_args(const SshdPeer& peer) {
    return {"ssh", "-o", "BatchMode=yes", "-o", "UserKnownHostsFile=" + peer.str("known_hosts"), "-o",
            "StrictHostKeyChecking=yes", "-o", "LogLevel=ERROR", "-F", "/dev/null", "-i", peer.str("key"), "-p",
            std::to_string(peer.port()), peer.str("user") + "@" + peer.str("host")};
}

// Reads until `needle` shows (count only: nothing kept when `keep` is
// false) or the channel ends; returns the bytes read.
inline std::uint64_t drive(ssh::SshConnection& c, const std::string& needle, bool keep = true) {
    std::string out;
    std::uint64_t total = 0;
    for (;;) {
        auto r = c.read_available();
        if (!r.ok()) return total;
        total += r->data.size();
        if (keep) {
            out += r->data;
            if (!needle.empty() && out.find(needle) != std::string::npos) return total;
        }
        if (r->ended) return total;
        if (r->data.empty()) {
            pollfd p{c.fd(), POLLIN, 0};
            ::poll(&p, 1, 100);
        }
    }
}

}  // namespace qv::bench
