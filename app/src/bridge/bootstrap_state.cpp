// Builds the page's start-up state from the configuration folder.
#include "bridge/bootstrap_state.hpp"

#include <chrono>

#include <fmt/format.h>

#include "net/capture_tools.hpp"
#include "store/store.hpp"
#include "runtime/session/session_runtime.hpp"

namespace qv::app {

BootstrapState build_bootstrap_state(const runtime::SessionRuntime& rt, std::string_view version,
                                     const std::function<void(std::string_view)>& log) {
    const auto start = std::chrono::steady_clock::now();
    auto step = [&](std::string_view name) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (log) log(fmt::format("startup {} {}ms", name, ms.count()));
    };
    step("begin");
    BootstrapState s;
    const auto& folder = rt.config_dir();
    s.sessions = store::load_sessions(folder);
    step("sessions");
    s.settings = store::load_settings(folder);
    step("settings");
    s.baudRates.assign(std::begin(kBaudRates), std::end(kBaudRates));
    s.platform = "linux";
    s.version = std::string(version);
    s.configDir = folder.string();
    // Only what an earlier check left; checking runs no program here.
    if (auto cached = net::cached_capture_readiness()) s.capture = *cached;
    step("features");
    step("ready");
    return s;
}

}  // namespace qv::app
