// TCP counters from Linux's TCP_INFO.
#include "platform/socket_stats.hpp"

#include <netinet/in.h>
#include <linux/tcp.h>
#include <sys/socket.h>

#include <cstddef>

namespace qv::platform {

std::optional<std::uint64_t> tcp_bytes_received(int fd) {
    if (fd < 0) return std::nullopt;
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return std::nullopt;
    // Kernels before 4.1 return a shorter record without the counter.
    if (len < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) return std::nullopt;
    return info.tcpi_bytes_received;
}

}  // namespace qv::platform
