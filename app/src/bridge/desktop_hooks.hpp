// What saving the settings re-applies to the running program: the global
// shortcut, start at login, the tray and the local API. The window shell
// implements it; the headless harness answers from memory but runs a real
// local API.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "records/settings.hpp"

namespace qv::app {

class DesktopHooks {
public:
    virtual ~DesktopHooks() = default;
    // Problems land in the start-up note, never as a failure.
    virtual void register_hotkeys(bool enabled) = 0;
    virtual void set_start_at_login(bool enabled) = 0;
    // The error text when the tray cannot be built.
    virtual std::optional<std::string> build_tray(bool visible) = 0;
    // Starts, restarts or stops the local API as `settings` ask; the status
    // sentence ("Local API listening on 127.0.0.1:PORT." and the like).
    // Blocks for the bind.
    virtual std::string start_local_api(const Settings& settings) = 0;
    virtual std::string startup_note() = 0;
    virtual void append_note(std::string_view text) = 0;
};

}  // namespace qv::app
