// The single-instance lock and its socket. No abstract socket: any local
// user could bind that name first; a file socket in a 0700 folder cannot be
// reached or replaced by another user.
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "config/builtin_config.hpp"

namespace qv::shell {

namespace {

bool private_folder(const std::filesystem::path& dir, std::string* why) {
    ::mkdir(dir.c_str(), 0700);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        if (why) *why = std::string("cannot make ") + dir.string() + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        if (why) *why = dir.string() + " is not a folder of this user";
        return false;
    }
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        if (why) *why = dir.string() + " is open to other users";
        return false;
    }
    return true;
}

bool socket_address(const std::filesystem::path& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const std::string p = path.string();
    if (p.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    return true;
}

int connect_to(const std::filesystem::path& path) {
    sockaddr_un addr{};
    if (!socket_address(path, addr)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void serve(int listener, std::function<void()> on_second) {
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        ucred cred{};
        socklen_t len = sizeof cred;
        const bool same_user = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
        if (same_user) {
            timeval tv{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n >= 8 && std::memcmp(buf, "activate", 8) == 0) {
                on_second();
                (void)::send(fd, "ok\n", 3, MSG_NOSIGNAL);
            }
        }
        ::close(fd);
    }
}

}  // namespace

std::filesystem::path instance_dir() {
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && *run == '/')
        return std::filesystem::path(run) / appcfg::kIdentifier;
    return std::filesystem::path("/tmp") / (std::string(appcfg::kIdentifier) + "-" + std::to_string(::getuid()));
}

InstanceRole claim_single_instance(const std::filesystem::path& dir, std::function<void()> on_second,
                                   std::string* why) {
    if (!private_folder(dir, why)) return InstanceRole::Alone;
    const auto lock_path = dir / "instance.lock";
    const auto sock_path = dir / "instance.sock";
    const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) {
        if (why) *why = std::string("cannot open the instance lock: ") + std::strerror(errno);
        return InstanceRole::Alone;
    }
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
        // Another window holds the lock; it may still be making its socket.
        for (int attempt = 0; attempt < 40; ++attempt) {
            const int fd = connect_to(sock_path);
            if (fd >= 0) {
                const std::string msg = "activate\n";
                (void)::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
                timeval tv{2, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                char buf[8];
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                ::close(fd);
                if (n > 0) return InstanceRole::Activated;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (why) *why = "the running window did not answer";
        return InstanceRole::Alone;
    }
    // The lock is ours for the life of the process (the descriptor stays open).
    ::unlink(sock_path.c_str());
    sockaddr_un addr{};
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || !socket_address(sock_path, addr) ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 8) != 0) {
        if (why) *why = std::string("cannot listen for later launches: ") + std::strerror(errno);
        if (listener >= 0) ::close(listener);
        return InstanceRole::Primary;
    }
    // Detached: it serves later launches for the life of the process.
    std::thread(serve, listener, std::move(on_second)).detach();
    return InstanceRole::Primary;
}

}  // namespace qv::shell
