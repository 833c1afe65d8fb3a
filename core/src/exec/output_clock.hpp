// The process-wide time of the last device output, in milliseconds since the
// Unix epoch. Command runs store it on every chunk of output; the
// output-silence watchdog reads it. Plain relaxed loads and stores: a stale
// reading only moves the watchdog's deadline by one polling step.
#pragma once

#include <atomic>
#include <cstdint>

namespace qv::exec {

std::atomic<std::uint64_t>& last_output_ms();

}  // namespace qv::exec
