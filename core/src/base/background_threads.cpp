#include "base/background_threads.hpp"

#include <condition_variable>
#include <mutex>

namespace qv {
namespace {

struct Census {
    std::mutex mutex;
    std::condition_variable none;
    std::size_t live = 0;
};

// Never destroyed: tickets are released by threads that may outlive the
// statics of the process's end.
Census& census() {
    static Census* c = new Census;
    return *c;
}

}  // namespace

BackgroundTicket::BackgroundTicket() {
    auto& c = census();
    std::lock_guard lock(c.mutex);
    ++c.live;
}

void BackgroundTicket::release() {
    if (!held_) return;
    held_ = false;
    auto& c = census();
    std::lock_guard lock(c.mutex);
    if (--c.live == 0) c.none.notify_all();
}

bool wait_background_threads(std::chrono::milliseconds max) {
    auto& c = census();
    std::unique_lock lock(c.mutex);
    return c.none.wait_for(lock, max, [&] { return c.live == 0; });
}

}  // namespace qv
