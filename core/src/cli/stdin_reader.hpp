// The standard-input reader: a thread of its own moves what arrives on
// standard input, in chunks of at most 4096 bytes, into an unbounded channel,
// so the command that consumes it never blocks its runtime on a read.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/channel.hpp"

namespace qv::cli {

using InputChunk = std::vector<std::uint8_t>;

// Largest chunk taken by one read, in bytes.
inline constexpr std::size_t kStdinChunk = 4096;

// Reads `fd` until end of input, a broken pipe, a read error, or until the
// receiver is gone; a descriptor with no data yet (EAGAIN) is polled again
// after 20 ms. Dropping `to` at the end tells the receiver input has ended.
void stdin_reader_thread(int fd, Sender<InputChunk> to);

// With `start`: the channel and a detached reader thread on the kept copy of
// piped or file input, else on the process's standard input; the receiving
// end is returned. Without it: none.
std::optional<Receiver<InputChunk>> start_stdin_reader(bool start);
// The same on a given descriptor (tests).
Receiver<InputChunk> start_stdin_reader_on(int fd);

}  // namespace qv::cli
