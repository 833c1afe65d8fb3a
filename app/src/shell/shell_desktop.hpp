// The window's answer to what saving the settings re-applies: the shell's
// shortcut, start at login, tray and start-up note, and the local API slot
// of the application state.
#pragma once

#include "bridge/desktop_hooks.hpp"
#include "shell/app_state.hpp"
#include "shell/shell.hpp"

namespace qv::shell {

class ShellDesktop final : public app::DesktopHooks {
public:
    ShellDesktop(Shell& shell, AppState& state) : shell_(shell), state_(state) {}

    void register_hotkeys(bool enabled) override { shell_.register_hotkeys(enabled); }
    void set_start_at_login(bool enabled) override { shell_.set_start_at_login(enabled); }
    std::optional<std::string> build_tray(bool visible) override { return shell_.build_tray(visible); }
    std::string start_local_api(const Settings& settings) override { return shell::start_local_api(state_, settings); }
    std::string startup_note() override { return shell_.startup_note(); }
    void append_note(std::string_view text) override { shell_.append_note(text); }

private:
    Shell& shell_;
    AppState& state_;
};

}  // namespace qv::shell
