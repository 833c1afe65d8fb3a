// The desktop window: GTK 3 and WebKitGTK around the shell's decisions.
#pragma once

#include <functional>
#include <memory>

#include "bridge/page_port.hpp"
#include "cli/args.hpp"
#include "config/generated_context.hpp"
#include "records/runtime_event.hpp"
#include "shell/app_state.hpp"

namespace qv::window {

struct WindowHooks {
    // Builds the page-call authority into the start-up record; empty: none.
    appcfg::AccessAuthorityBuilder access;
    // Makes the port that answers page calls; empty: the stand-in of this
    // folder, which answers the window and application commands only.
    // The start-up record is in `state.context`.
    std::function<std::shared_ptr<app::PageCommandPort>(shell::AppState&, app::PageEventSink&)> make_port;
    // Drains the runtime's events to the pages; empty: each event as one
    // "quiven" event, on a thread of its own.
    std::function<void(shell::AppState&, app::PageEventSink&, EventReceiver)> forward_events;
};

// The window face: runs the window until it ends and returns the status.
int run_window(const cli::Args& args, WindowHooks hooks = {});

}  // namespace qv::window
