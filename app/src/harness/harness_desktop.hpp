// The harness's desktop: the shortcut, start at login and the tray are
// reported as "harness-window" operations; the local API is the program's
// own listener on loopback, so tests reach it with a real client.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "bridge/desktop_hooks.hpp"
#include "shell/app_state.hpp"

namespace qv::harness {

class HarnessDesktop : public app::DesktopHooks {
public:
    HarnessDesktop(std::shared_ptr<runtime::SessionRuntime> rt,
                   std::function<void(std::string_view, std::string)> report);
    ~HarnessDesktop() override;

    void register_hotkeys(bool enabled) override;
    void set_start_at_login(bool enabled) override;
    std::optional<std::string> build_tray(bool visible) override;
    std::string start_local_api(const Settings& settings) override;
    std::string startup_note() override;
    void append_note(std::string_view text) override;

private:
    std::function<void(std::string_view, std::string)> report_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    shell::AppState state_;
    std::thread io_thread_;
    std::mutex note_mu_;
    std::string note_;
};

}  // namespace qv::harness
