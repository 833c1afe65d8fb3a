// Standard-input reader thread.
#include "cli/stdin_reader.hpp"

#include <cerrno>
#include <chrono>
#include <thread>

#include <unistd.h>

#include "cli/process.hpp"

namespace qv::cli {

namespace {

constexpr auto kEmptyPipePause = std::chrono::milliseconds(20);

}  // namespace

void stdin_reader_thread(int fd, Sender<InputChunk> to) {
    std::uint8_t buf[kStdinChunk];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!to.is_open()) break;
                std::this_thread::sleep_for(kEmptyPipePause);
                continue;
            }
            break;  // EBADF, EPIPE, EIO and the rest end the input
        }
        if (n == 0) break;  // end of the pipe or the file
        if (!to.send(InputChunk(buf, buf + n))) break;
    }
}

Receiver<InputChunk> start_stdin_reader_on(int fd) {
    auto [tx, rx] = make_channel<InputChunk>();
    // Detached: a read of standard input cannot be interrupted; the thread
    // owns its sender and ends at the end of input or with the process.
    std::thread([fd, tx = std::move(tx)]() mutable { stdin_reader_thread(fd, std::move(tx)); }).detach();
    return std::move(rx);
}

std::optional<Receiver<InputChunk>> start_stdin_reader(bool start) {
    if (!start) return std::nullopt;
    const int kept = kept_stdin_fd();
    return start_stdin_reader_on(kept >= 0 ? kept : STDIN_FILENO);
}

}  // namespace qv::cli
