// Runtime, open and close for the commands that hold one session briefly.
#include "cli/command_session.hpp"

#include <chrono>
#include <thread>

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
    options.resolve_credentials = runtime::credential_reference_resolver();
    options.loop.reconnect_only_when_asked = true;
    auto outcome = runtime::open_session(runtime, std::move(request), options);
    if (auto* info = std::get_if<SessionInfo>(&outcome)) return std::move(*info);
    return make_error(std::get<ConnectFailure>(outcome).message);
}

void close_command_session(runtime::SessionRuntime& runtime, const std::string& id) {
    (void)runtime.close_session(id);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!runtime.list_live_sessions().empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace qv::cli
