// A real ssh-agent on a socket of its own, for the length of a test.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/process_env.hpp"

namespace qv::test {

class AgentPeer {
public:
    // ssh-agent -D -a SOCK; ready once the socket exists.
    explicit AgentPeer(const std::filesystem::path& dir) : socket_((dir / "agent.sock").string()) {
        pid_ = ::fork();
        if (pid_ == 0) {
            // It prints the shell lines that export the socket: not wanted here.
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::execlp("ssh-agent", "ssh-agent", "-D", "-a", socket_.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 500 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    AgentPeer(const AgentPeer&) = delete;
    AgentPeer& operator=(const AgentPeer&) = delete;
    ~AgentPeer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int st = 0;
            ::waitpid(pid_, &st, 0);
        }
    }

    bool ready() const {
        struct stat st{};
        return ::stat(socket_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
    }
    const std::string& socket() const { return socket_; }

    // ssh-add KEY against this agent.
    bool add(const std::string& key) const {
        return run_child({"ssh-add", "-q", key}, {{"SSH_AUTH_SOCK", socket_}}).status == 0;
    }

private:
    std::string socket_;
    pid_t pid_ = -1;
};

}  // namespace qv::test
