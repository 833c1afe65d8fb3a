// Runtime, open and close for the commands that hold one session briefly.
#include "cli/command_session.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "store/store.hpp"
#include "runtime/session/session_open.hpp"

namespace qv::cli {

CommandRuntimeParts runtime_with_default_dirs() {
    auto [tx, rx] = make_event_channel();
    runtime::RuntimeOptions options;
    options.config_dir = store::config_dir();
    options.log_dir = store::resolve_log_dir().path;
    options.events = std::move(tx);
    return {runtime::SessionRuntime::runtime_new(std::move(options)), std::move(rx)};
}

Result<SessionInfo> open_command_session(const std::shared_ptr<runtime::SessionRuntime>& runtime,
                                         ConnectRequest request) {
    runtime::OpenOptions options;
    options.loop.one_shot = true;
    return runtime::open_session_for_face(runtime, std::move(request), std::move(options));
}

void close_command_session(runtime::SessionRuntime& runtime, const std::string& id) {
    // Woken as a session leaves the registry, not on a clock.
    std::mutex mutex;
    std::condition_variable left;
    bool rung = false;
    auto watcher = runtime.end_watch().watch([&] {
        {
            std::lock_guard lock(mutex);
            rung = true;
        }
        left.notify_all();
    });
    (void)runtime.close_session(id);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        watcher->arm();
        if (runtime.list_live_sessions().empty()) return;
        std::unique_lock lock(mutex);
        if (!left.wait_until(lock, until, [&] { return rung; })) return;
        rung = false;
    }
}

}  // namespace qv::cli
