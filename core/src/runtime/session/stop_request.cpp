// The process-wide stop request.
#include "runtime/session/stop_request.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace qv::runtime {

namespace {

std::atomic<bool> g_stop{false};

int make_stop_fd() noexcept { return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

// Made before main runs, so the signal handler never has to create it.
const int g_stop_fd = make_stop_fd();

}  // namespace

void request_session_stop() noexcept {
    g_stop.store(true);
    if (g_stop_fd >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(g_stop_fd, &one, sizeof one);
    }
}

bool session_stop_requested() noexcept { return g_stop.load(); }

int session_stop_fd() noexcept { return g_stop_fd; }

void reset_session_stop() noexcept {
    g_stop.store(false);
    if (g_stop_fd >= 0) {
        std::uint64_t v = 0;
        (void)!::read(g_stop_fd, &v, sizeof v);
    }
}

}  // namespace qv::runtime
