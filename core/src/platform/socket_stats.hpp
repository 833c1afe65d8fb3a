// Counters the kernel keeps for one TCP socket.
#pragma once

#include <cstdint>
#include <optional>

namespace qv::platform {

// Bytes received on a connected TCP socket so far, whoever read them; none
// when the system cannot tell.
std::optional<std::uint64_t> tcp_bytes_received(int fd);

}  // namespace qv::platform
