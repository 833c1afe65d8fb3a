// Whole-file reads and crash-safe whole-file writes, private folders, and the
// lock that serialises read-modify-write cycles on one file across threads and
// processes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qv::platform {

// Whether a symbolic link in place of a file is followed. The program's own
// files in its folders never are: a link there could make a write replace,
// or an append grow, a file anywhere the user can write.
enum class Links { Refuse, Follow };

// How a read to the end of a descriptor ended.
struct ReadToEnd {
    int error = 0;           // the errno of a read that failed
    bool too_large = false;  // the bytes would have passed the limit

    bool ok() const { return error == 0 && !too_large; }
};

// Everything `fd` gives until its end (a file, a pipe, standard input),
// appended to `out`, across interruptions. Stops at the first read that
// fails, or before the bytes read would pass `max_bytes`. The read buffer is
// wiped afterwards, as a key file's bytes pass through it.
ReadToEnd read_to_end(int fd, std::string& out, std::size_t max_bytes = SIZE_MAX);

// The whole file, or nothing when it cannot be opened or read (with
// Links::Refuse, also when the path is a symbolic link), is not a regular
// file, or holds more than `max_bytes`.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path, Links links = Links::Follow,
                                           std::size_t max_bytes = SIZE_MAX);

// A whole store file: none when it does not exist; an error with a sentence
// naming the path when it is not a regular file (a FIFO would block the
// read for ever, a device would never end) or is larger than `max_bytes`
// (refused before a byte is read), or cannot be read.
Result<std::optional<std::string>> read_store_file(const std::filesystem::path& path, Links links,
                                                   std::size_t max_bytes);

// open(2) for one of our files: close-on-exec, non-blocking while it opens
// so a FIFO in the file's place cannot hold the caller, then refused unless
// it is a regular file. -1 with errno set (EISDIR for a folder, EINVAL for
// anything else that is not a regular file); the descriptor returned is
// blocking again.
int open_regular_file(const char* path, int flags, mode_t mode = 0);

// The sentence for a path that is not a regular file.
std::string not_regular_file_text(const std::filesystem::path& path);

// The sentence that refuses a symbolic link found where one of the program's
// files belongs; it names the link.
Error link_refused(const std::filesystem::path& path);

// Creates `dir` and its missing parents, each new one with mode 0700. An
// existing folder is left as it is. The error's `message` is a sentence naming
// the folder; its `detail` is the system's own text ("Permission denied").
Status create_private_dirs(const std::filesystem::path& dir);

// Replaces `target` with `bytes` so that a reader, or the next start after a
// crash or a full disk, sees either the old file or the new one whole: the
// bytes go to "<name>.tmp-<pid>-<n>" in the same folder, are flushed to disk,
// renamed over the target, and the folder entry is flushed too. A target that
// is a symbolic link is refused with link_refused and nothing is written, or
// with Links::Follow the file it points at is replaced. The new file has
// `mode` whatever the umask. Temporaries left by processes that died are
// removed on the way. Errors as for create_private_dirs.
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes, mode_t mode = 0600,
                         Links links = Links::Refuse);

// The mode a file received from elsewhere (a download) is written with: that
// of the file it replaces, else 0644 less this process's umask, as a new
// file would get.
mode_t received_file_mode(const std::filesystem::path& target);

// Writes `bytes` to a file that did not exist before, never replacing one:
// "<stem><ext>" in `folder`, or when that name is taken "<stem>-2<ext>",
// "<stem>-3<ext>", ... Each name is claimed with O_EXCL, so two writers at
// the same moment (reports saved within one second, from two processes)
// each get a file of their own. A link in the way counts as a taken name.
// Returns the path written; a file that could not be written whole is
// removed and the error names it.
Result<std::filesystem::path> write_new_file(const std::filesystem::path& folder, std::string_view stem,
                                             std::string_view ext, std::string_view bytes, mode_t mode = 0600);

// write_file_atomic for bytes that arrive in pieces (a download): the
// temporary grows with each write() and replaces the target at commit().
// Dropped before commit(), the temporary is removed and the target is left
// as it was.
class AtomicFileWriter {
public:
    static Result<AtomicFileWriter> begin(const std::filesystem::path& target, mode_t mode = 0600,
                                          Links links = Links::Refuse);
    AtomicFileWriter(AtomicFileWriter&& other) noexcept;
    AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    ~AtomicFileWriter();

    // Flush::No skips waiting for the disk before the rename: for a copy
    // whose original stays elsewhere (a download), where the wait would
    // double the time of a large file.
    enum class Flush { ToDisk, No };
    Status write(std::string_view bytes);
    Status commit(Flush flush = Flush::ToDisk);

private:
    AtomicFileWriter(std::filesystem::path requested, std::filesystem::path target, std::filesystem::path temp, int fd)
        : requested_(std::move(requested)), target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}

    std::filesystem::path requested_;
    std::filesystem::path target_;
    std::filesystem::path temp_;
    int fd_ = -1;
};

// Exclusive hold on one file for a read-modify-write cycle: a mutex per file
// inside this process, then flock() on "<name>.lock" beside it, so that the
// window and a command-line run in parallel never lose each other's changes.
// The folder must exist. A lock file that is a symbolic link (dangling or
// not) is refused with link_refused, and nothing is created through it.
// Released on destruction.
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
