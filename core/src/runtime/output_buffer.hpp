// OutputBuffer: the last 512 KiB a session received, with its chunk and byte
// counters, read by byte cursor from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace qv::runtime {

// What a read by cursor answers: the cursor to pass next time (always the
// byte total) and the held bytes from the caller's cursor on.
struct OutputRead {
    std::uint64_t cursor = 0;
    std::vector<std::uint8_t> bytes;
};

// The output of an ended session, copied out of its buffer.
struct KeptOutput {
    std::vector<std::uint8_t> bytes;
    std::uint64_t seq = 0;
    std::uint64_t total = 0;

    OutputRead read_from(std::uint64_t cursor) const;
};

class OutputBuffer {
public:
    static constexpr std::size_t kCapacity = 524288;  // bytes held (0x80000)

    // Appends one chunk: older bytes past kCapacity are dropped, `total`
    // grows by the chunk's length and `seq` by one, both saturating. Returns
    // the new `seq`.
    std::uint64_t append(std::span<const std::uint8_t> chunk);

    OutputRead read_from(std::uint64_t cursor) const;
    // Waits until bytes past `cursor` were appended or `max` passed; true
    // when there are such bytes.
    bool wait_past(std::uint64_t cursor, std::chrono::milliseconds max) const;
    KeptOutput copy() const;
    std::uint64_t total() const;
    std::uint64_t seq() const;
    std::size_t held() const;

private:
    std::vector<std::uint8_t> held_after_locked(std::size_t skip) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable grown_;
    std::vector<std::uint8_t> ring_;  // kCapacity bytes once the first chunk arrives
    std::size_t head_ = 0;            // index of the oldest held byte
    std::size_t len_ = 0;             // bytes held
    std::uint64_t seq_ = 0;
    std::uint64_t total_ = 0;
};

}  // namespace qv::runtime
