// Whole-file reads, crash-safe writes and per-file locks on POSIX.
#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <memory>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace qv::platform {

namespace fs = std::filesystem;

namespace {

std::string sys_text(int err) { return std::generic_category().message(err); }

Error io_error(std::string_view what, const fs::path& path, int err) {
    std::string text = sys_text(err);
    return make_error(fmt::format("Could not {} {}: {}.", what, path.string(), text), {}, text);
}

int open_retry(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool write_all(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

fs::path folder_of(const fs::path& p) {
    fs::path parent = p.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// Temporaries are "<name>.tmp-<pid>-<n>"; one whose pid no longer runs was
// left by a crash and is removed. A live pid (ours or another writer's) keeps
// its file.
void remove_stale_temps(const fs::path& folder, const std::string& name) {
    const std::string prefix = name + ".tmp-";
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (const auto& entry : it) {
        const std::string entry_name = entry.path().filename().string();
        if (entry_name.compare(0, prefix.size(), prefix) != 0) continue;
        std::string_view rest(entry_name);
        rest.remove_prefix(prefix.size());
        auto dash = rest.find('-');
        if (dash == std::string_view::npos || dash == 0) continue;
        long pid = 0;
        bool digits = true;
        for (char c : rest.substr(0, dash)) {
            if (c < '0' || c > '9') { digits = false; break; }
            pid = pid * 10 + (c - '0');
            if (pid > 1L << 30) { digits = false; break; }
        }
        if (!digits || pid <= 0 || pid == static_cast<long>(::getpid())) continue;
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            std::error_code ignored;
            fs::remove(entry.path(), ignored);
        }
    }
}

std::atomic<unsigned long> g_temp_counter{0};

}  // namespace

static bool is_link(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

Error link_refused(const fs::path& path) {
    return make_error(
        fmt::format("{} is a symbolic link, and Quivenly does not write through links in its folders. "
                    "Replace the link with the file itself, or remove it.",
                    path.string()),
        "symlink", sys_text(ELOOP));
}

std::string not_regular_file_text(const fs::path& path) {
    return fmt::format("{} is not a regular file, so Quivenly did not open it. "
                       "Replace it with a file, or remove it.",
                       path.string());
}

int open_regular_file(const char* path, int flags, mode_t mode) {
    const int fd = open_retry(path, flags | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) {
        if (errno == ENXIO) errno = EINVAL;  // a FIFO opened for writing with no reader
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

ReadToEnd read_to_end(int fd, std::string& out, std::size_t max_bytes) {
    ReadToEnd end;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            end.error = errno;
            break;
        }
        if (n == 0) break;
        if (static_cast<std::size_t>(n) > max_bytes - std::min(max_bytes, out.size())) {
            end.too_large = true;
            break;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::explicit_bzero(buf, sizeof buf);
    return end;
}

Result<std::optional<std::string>> read_store_file(const fs::path& path, Links links, std::size_t max_bytes) {
    const int nofollow = links == Links::Refuse ? O_NOFOLLOW : 0;
    const int fd = open_regular_file(path.c_str(), O_RDONLY | nofollow);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT) return std::optional<std::string>{};
        if (err == EINVAL) return make_error(not_regular_file_text(path), "not-regular");
        if (err == ELOOP && links == Links::Refuse) return link_refused(path);
        return io_error("read", path, err);
    }
    struct stat st {};
    (void)::fstat(fd, &st);
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
        ::close(fd);
        return make_error(fmt::format("{} is {} bytes, more than the {} bytes Quivenly reads from such a file, "
                                      "so it was not read. Move it aside, or make it smaller.",
                                      path.string(), st.st_size, max_bytes),
                          "too-large");
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    const ReadToEnd read = read_to_end(fd, out, max_bytes);
    if (read.error != 0) {
        ::close(fd);
        return io_error("read", path, read.error);
    }
    // A file that grows while it is read is held to the same limit.
    if (read.too_large) {
        ::close(fd);
        return make_error(fmt::format("{} grew past the {} bytes Quivenly reads from such a file while it was "
                                      "read, so it was not read. Move it aside, or make it smaller.",
                                      path.string(), max_bytes),
                          "too-large");
    }
    ::close(fd);
    return std::optional<std::string>(std::move(out));
}

std::optional<std::string> read_file_bytes(const fs::path& path, Links links, std::size_t max_bytes) {
    auto r = read_store_file(path, links, max_bytes);
    if (!r || !*r) return std::nullopt;
    return std::move(**r);
}

Status create_private_dirs(const fs::path& dir) {
    if (dir.empty()) return {};
    // Usually the folder is there already: one look instead of a mkdir per part.
    struct stat there {};
    if (::stat(dir.c_str(), &there) == 0 && S_ISDIR(there.st_mode)) return {};
    fs::path so_far;
    for (const auto& part : dir) {
        so_far /= part;
        if (part == "/" || part.empty()) continue;
        if (::mkdir(so_far.c_str(), 0700) == 0) continue;
        int err = errno;
        struct stat st {};
        if (err == EEXIST && ::stat(so_far.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        if (err == EEXIST) err = ENOTDIR;
        return io_error("create folder", so_far, err);
    }
    return {};
}

Result<fs::path> write_new_file(const fs::path& folder, std::string_view stem, std::string_view ext,
                                std::string_view bytes, mode_t mode) {
    // Enough names for any burst of reports; past them something is wrong
    // with the folder, not with the count.
    constexpr int kMaxTries = 10000;
    for (int n = 1; n <= kMaxTries; ++n) {
        const fs::path path =
            folder / (n == 1 ? fmt::format("{}{}", stem, ext) : fmt::format("{}-{}{}", stem, n, ext));
        const int fd = open_retry(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return io_error("create", path, errno);
        }
        const bool ok = write_all(fd, bytes);
        const int err = errno;
        if (::close(fd) != 0 || !ok) {
            ::unlink(path.c_str());
            return io_error("write", path, ok ? EIO : err);
        }
        return path;
    }
    return io_error("create", folder / fmt::format("{}-{}{}", stem, kMaxTries, ext), EEXIST);
}

Status write_file_atomic(const fs::path& requested, std::string_view bytes, mode_t mode, Links links) {
    fs::path target = requested;
    std::error_code ec;
    if (is_link(target)) {
        if (links == Links::Refuse) return link_refused(requested);
        fs::path resolved = fs::weakly_canonical(target, ec);
        if (!ec) target = resolved;
    }
    const fs::path folder = folder_of(target);
    const std::string name = target.filename().string();
    remove_stale_temps(folder, name);

    const fs::path temp =
        folder / fmt::format("{}.tmp-{}-{}", name, static_cast<long>(::getpid()), g_temp_counter.fetch_add(1));
    int fd = open_retry(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return io_error("write", requested, errno);

    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        return io_error("write", requested, err);
    };
    if (::fchmod(fd, mode) != 0) return fail(errno);
    if (!write_all(fd, bytes)) return fail(errno);
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return io_error("write", requested, err);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return io_error("write", requested, err);
    }
    // The rename is done; flushing the folder entry only makes it durable
    // sooner, so its failure does not turn a good write into an error.
    int dfd = open_retry(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

Result<AtomicFileWriter> AtomicFileWriter::begin(const fs::path& requested, mode_t mode, Links links) {
    fs::path target = requested;
    std::error_code ec;
    if (is_link(target)) {
        if (links == Links::Refuse) return link_refused(requested);
        fs::path resolved = fs::weakly_canonical(target, ec);
        if (!ec) target = resolved;
    }
    const fs::path folder = folder_of(target);
    const std::string name = target.filename().string();
    remove_stale_temps(folder, name);
    fs::path temp =
        folder / fmt::format("{}.tmp-{}-{}", name, static_cast<long>(::getpid()), g_temp_counter.fetch_add(1));
    int fd = open_retry(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return io_error("write", requested, errno);
    if (::fchmod(fd, mode) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return io_error("write", requested, err);
    }
    return AtomicFileWriter(requested, std::move(target), std::move(temp), fd);
}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& o) noexcept
    : requested_(std::move(o.requested_)),
      target_(std::move(o.target_)),
      temp_(std::move(o.temp_)),
      fd_(o.fd_) {
    o.fd_ = -1;
    o.temp_.clear();
}

AtomicFileWriter::~AtomicFileWriter() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

Status AtomicFileWriter::write(std::string_view bytes) {
    if (fd_ < 0) return io_error("write", requested_, EBADF);
    if (!write_all(fd_, bytes)) return io_error("write", requested_, errno);
    return {};
}

Status AtomicFileWriter::commit(Flush flush) {
    if (fd_ < 0) return io_error("write", requested_, EBADF);
    const int fd = std::exchange(fd_, -1);
    if (flush == Flush::ToDisk && ::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return io_error("write", requested_, err);
    }
    if (::close(fd) != 0) return io_error("write", requested_, errno);
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return io_error("write", requested_, errno);
    temp_.clear();
    if (flush == Flush::No) return {};
    int dfd = open_retry(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

fs::path lock_path_for(const fs::path& target) {
    fs::path p = target;
    p += ".lock";
    return p;
}

Result<FileLock> FileLock::acquire(const fs::path& target) {
    // One mutex per file for the life of the process; entries are never
    // removed, so a reference stays valid without holding the map lock.
    static std::mutex map_mutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> mutexes;
    std::error_code ec;
    fs::path abs = fs::absolute(target, ec);
    const std::string key = (ec ? target : abs).lexically_normal().string();
    std::mutex* file_mutex;
    {
        std::lock_guard<std::mutex> g(map_mutex);
        auto& slot = mutexes[key];
        if (!slot) slot = std::make_unique<std::mutex>();
        file_mutex = slot.get();
    }
    std::unique_lock<std::mutex> guard(*file_mutex);

    const fs::path lock_path = lock_path_for(target);
    // A new lock file is claimed with O_EXCL; an existing one is opened
    // without following a link, so a dangling link never creates its target.
    int fd = open_retry(lock_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) fd = open_retry(lock_path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ELOOP) return link_refused(lock_path);
    if (fd < 0) return io_error("lock", target, errno);
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        int err = errno;
        ::close(fd);
        return io_error("lock", target, err);
    }
    return FileLock(std::move(guard), fd);
}

FileLock::FileLock(FileLock&& other) noexcept : guard_(std::move(other.guard_)), fd_(other.fd_) { other.fd_ = -1; }

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the descriptor drops the flock
}

mode_t received_file_mode(const fs::path& target) {
    struct stat st{};
    if (::stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
    // The umask read without setting it: umask() itself would change it for
    // every thread of the process for a moment.
    mode_t mask = 022;
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Umask:", 0) != 0) continue;
        try {
            mask = static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8) & 0777);
        } catch (const std::exception&) {
        }
        break;
    }
    return 0644 & ~mask;
}

}  // namespace qv::platform
