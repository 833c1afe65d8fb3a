// Sending a break to a live session: the duration check, the Break command
// to the session's task, the wait for its answer and the log marker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/exec_records.hpp"
#include "base/result.hpp"
#include "runtime/session/session_runtime.hpp"

namespace qv::runtime {

// "Break sent." once the session's task has sent (or, on a serial line,
// held) the break; otherwise the sentence saying why not. No duration
// means 300 ms. Blocks the caller until the task answers; holds no lock
// while it waits.
Result<std::string> send_session_break(SessionRuntime& runtime, std::string_view id,
                                       std::optional<std::uint32_t> duration_ms);

// The same, answered as the record the local API and the command line show:
// {ok, transport ("SSH", "Telnet" or "Serial"), duration_ms, detail}.
Result<TransportCheck> send_session_break_check(SessionRuntime& runtime, std::string_view id,
                                                std::optional<std::uint32_t> duration_ms);

// The log line written after a break: "[break] Telnet 300 ms" and a line feed.
std::string break_marker(std::string_view protocol_name, std::uint64_t duration_ms);

}  // namespace qv::runtime
