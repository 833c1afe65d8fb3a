// OutputBuffer: the last 512 KiB a session received, with its chunk and byte
// counters, read by byte cursor from any thread. The ring's storage grows
// with the output (4 KiB first, doubling), so a quiet session costs little.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "runtime/session/session_secrets.hpp"

namespace qv::runtime {

// What a read by cursor answers: the cursor to pass next time (always the
// byte total) and the held bytes from the caller's cursor on.
struct OutputRead {
    std::uint64_t cursor = 0;
    std::vector<std::uint8_t> bytes;
    // The session's secrets, and whether its output can still grow.
    std::shared_ptr<const SessionSecrets> secrets;
    bool ended = false;
};

// What a reader outside the session (the local API, its event stream) is
// given: the bytes with the session's secrets masked, and the cursor to pass
// next. While the session lives, a tail that may be the start of a secret is
// left for the next read, so a secret cut by a read is still masked whole.
std::pair<std::uint64_t, std::string> masked_output(const OutputRead& read);

// The output of an ended session, copied out of its buffer.
struct KeptOutput {
    std::vector<std::uint8_t> bytes;
    std::uint64_t seq = 0;
    std::uint64_t total = 0;
    std::shared_ptr<SessionSecrets> secrets;
    std::optional<int> exit_status;  // the remote shell's, when it said one

    OutputRead read_from(std::uint64_t cursor) const;
};

// A command run's own view of the output: every byte appended after it was
// opened is queued for it in order, however far the ring moves on, so a run
// that reads slower than the peer sends still sees its whole reply. At most
// kTapCapacity unread bytes wait; past that a chunk is dropped and counted.
struct OutputTap {
    std::string queued;
    std::uint64_t lost = 0;
};

// What a tap hands over: the bytes queued since the last take, and how many
// bytes were dropped in that time because the queue was full.
struct TapRead {
    std::string bytes;
    std::uint64_t lost = 0;
};

class OutputBuffer {
public:
    static constexpr std::size_t kCapacity = 524288;  // bytes held (0x80000)
    static constexpr std::size_t kFirstStorage = 4096;

    // Appends one chunk: older bytes past kCapacity are dropped, `total`
    // grows by the chunk's length and `seq` by one, both saturating. Returns
    // the new `seq`.
    std::uint64_t append(std::span<const std::uint8_t> chunk);

    OutputRead read_from(std::uint64_t cursor) const;
    // Waits until bytes past `cursor` were appended or `max` passed; true
    // when there are such bytes.
    bool wait_past(std::uint64_t cursor, std::chrono::milliseconds max) const;
    KeptOutput copy() const;

    static constexpr std::size_t kTapCapacity = std::size_t{64} << 20;
    // The held bytes (as read_from(0)) and a tap that queues every byte
    // appended after them; the two are taken at once, so none falls between.
    std::pair<OutputRead, std::shared_ptr<OutputTap>> read_and_tap();
    TapRead take(OutputTap& tap);
    void close_tap(const std::shared_ptr<OutputTap>& tap);
    std::uint64_t total() const;
    std::uint64_t seq() const;
    std::size_t held() const;
    // Bytes of ring storage allocated so far (at most kCapacity).
    std::size_t storage() const;

    // The exit status the remote shell reported as it ended (SSH only).
    void set_exit_status(int status);
    std::optional<int> exit_status() const;

    // Typed input on its way to the device: bytes handed to the session as
    // input, bytes its run loop has written from them, and what its
    // transport still holds. Their balance is what has not been sent yet.
    void note_input_posted(std::size_t n) { input_posted_.fetch_add(n, std::memory_order_relaxed); }
    void note_input_taken(std::size_t n) { input_taken_.fetch_add(n, std::memory_order_relaxed); }
    void set_transport_pending(std::size_t n) { transport_pending_.store(n, std::memory_order_relaxed); }
    std::uint64_t unsent_input() const;

    // The secrets that readers outside the session see masked.
    const std::shared_ptr<SessionSecrets>& secrets() const { return secrets_; }

private:
    std::vector<std::uint8_t> held_after_locked(std::size_t skip) const;
    void grow_locked(std::size_t need);

    mutable std::mutex mutex_;
    mutable std::condition_variable grown_;
    mutable unsigned waiters_ = 0;    // threads in wait_past, under `mutex_`
    std::unique_ptr<std::uint8_t[]> ring_;  // `size_` bytes, allocated at the first chunk
    std::size_t size_ = 0;            // storage size: a power of two up to kCapacity
    std::size_t head_ = 0;            // index of the oldest held byte
    std::size_t len_ = 0;             // bytes held
    std::uint64_t seq_ = 0;
    std::uint64_t total_ = 0;
    std::optional<int> exit_status_;
    std::vector<std::shared_ptr<OutputTap>> taps_;
    std::atomic<std::uint64_t> input_posted_{0}, input_taken_{0}, transport_pending_{0};
    std::shared_ptr<SessionSecrets> secrets_ = std::make_shared<SessionSecrets>();
};

}  // namespace qv::runtime
