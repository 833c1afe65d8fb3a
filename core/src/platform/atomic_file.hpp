// Whole-file reads and crash-safe whole-file writes, private folders, and the
// lock that serialises read-modify-write cycles on one file across threads and
// processes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qv::platform {

// The whole file, or nothing when it cannot be opened or read.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path);

// Creates `dir` and its missing parents, each new one with mode 0700. An
// existing folder is left as it is. The error's `message` is a sentence naming
// the folder; its `detail` is the system's own text ("Permission denied").
Status create_private_dirs(const std::filesystem::path& dir);

// Replaces `target` with `bytes` so that a reader, or the next start after a
// crash or a full disk, sees either the old file or the new one whole: the
// bytes go to "<name>.tmp-<pid>-<n>" in the same folder, are flushed to disk,
// renamed over the target, and the folder entry is flushed too. A symbolic
// link is followed, so the file it points at is replaced. The new file has
// `mode` whatever the umask. Temporaries left by processes that died are
// removed on the way. Errors as for create_private_dirs.
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes, mode_t mode = 0600);

// Exclusive hold on one file for a read-modify-write cycle: a mutex per file
// inside this process, then flock() on "<name>.lock" beside it, so that the
// window and a command-line run in parallel never lose each other's changes.
// The folder must exist. Released on destruction.
class FileLock {
public:
    static Result<FileLock> acquire(const std::filesystem::path& target);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    ~FileLock();

private:
    FileLock(std::unique_lock<std::mutex> guard, int fd) : guard_(std::move(guard)), fd_(fd) {}

    std::unique_lock<std::mutex> guard_;
    int fd_ = -1;
};

// "<name>.lock" beside `target`.
std::filesystem::path lock_path_for(const std::filesystem::path& target);

}  // namespace qv::platform
