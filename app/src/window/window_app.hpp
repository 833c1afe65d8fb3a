// The desktop window: GTK 3 and WebKitGTK around the shell's decisions.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "bridge/page_port.hpp"
#include "cli/args.hpp"
#include "config/asset_store.hpp"
#include "config/generated_context.hpp"
#include "records/runtime_event.hpp"
#include "shell/app_state.hpp"

namespace qv::window {

struct WindowHooks {
    // Builds the page-call authority into the start-up record; empty: the
    // program's own access data.
    appcfg::AccessAuthorityBuilder access;
    // The page's files; none: the page packed into this build.
    std::optional<appcfg::AssetStore> assets;
    // Runs once the runtime and the app state exist, before the first page
    // call can arrive (on the main thread).
    std::function<void(shell::AppState&)> prepare;
    // Drains the runtime's events to the pages; empty: the program's
    // forwarder (merged terminal output, "quiven" to every window) on a
    // thread of its own.
    std::function<void(shell::AppState&, app::PageEventSink&, EventReceiver)> forward_events;
};

// The window face: runs the window until it ends and returns the status.
int run_window(const cli::Args& args, WindowHooks hooks = {});

}  // namespace qv::window
