// Finding a quiet serial console at open: reading until real output or a
// deadline, the baud autosense, the wake sequence, and a bounded break.
// Every timing here is an absolute deadline on the steady clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/serial.hpp"
#include "base/result.hpp"

namespace qv::runtime {

struct SharedSerialPort;

using SteadyClock = std::chrono::steady_clock;
using Deadline = SteadyClock::time_point;

// "HH:MM:SS.mmm stage {text}" on standard error when `trace` is set.
void trace_stage(bool trace, const std::string& text);

// The earlier of now + d and `deadline`; nothing once the deadline has passed.
std::optional<Deadline> earlier_deadline(std::chrono::nanoseconds d, std::optional<Deadline> deadline);

// Reads while both deadlines are ahead (reads of at most 150 ms, each allowed
// 80 ms more), stopping as soon as the text looks like real output. Returns
// the bytes read as text.
Result<std::string> serial_read_until(platform::SerialIo& port, Deadline step, Deadline overall, bool trace);

struct WakeProbe {
    std::string text;                // everything the probe collected
    std::optional<std::uint32_t> baud;  // the speed that answered, autosense only
    bool answered = false;           // real output arrived
};

// Tries the standard console speeds (autosense), then CRs and a break (wake),
// until real output or the overall deadline.
Result<WakeProbe> serial_wake_probe(SharedSerialPort& shared, std::uint32_t configured_baud, bool autosense,
                                    bool wake, Deadline overall, bool trace);

// A 400 ms break, shorter when the deadline is nearer.
Status serial_break_bounded(platform::SerialIo& port, Deadline deadline, bool trace);

}  // namespace qv::runtime
