// The harness's stand-in for the GTK window: every window, toolkit and
// application operation is answered from memory and reported as a
// "harness-window" event, so tests see what a command asked of the window.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "bridge/shell_ops.hpp"
#include "bridge/window_commands.hpp"

namespace qv::harness {

class FakeWindow : public app::WindowCommands, public app::ShellOps {
public:
    // `report(op, payload_json)` receives each operation.
    explicit FakeWindow(std::function<void(std::string_view, std::string)> report);

    // WindowCommands
    Status open_config_dir() override;
    Status reveal_path(const std::string& path) override;
    Result<std::string> open_window(const json::Value& boot) override;
    json::Value take_window_boot(const app::PageCaller& caller) override;
    Status force_minimize(const app::PageCaller& caller) override;
    Status focus_sign_in(const app::PageCaller& caller) override;
    Status open_link(const std::string& url) override;
    Status frontend_log(const std::string& message) override;
    Status quit_app() override;
    bool splash_painted() override;
    bool splash_released() override;
    Status permit_window_close() override;
    std::string hotkey_note() override;
    void present_main_window() override;

    // ShellOps
    Status window_action(std::string_view window, app::WindowAction action) override;
    Result<bool> window_flag(std::string_view window, app::WindowFlag flag) override;
    Status set_window_flag(std::string_view window, app::WindowFlag flag, bool on) override;
    Result<std::string> window_title(std::string_view window) override;
    Status set_window_title(std::string_view window, const std::string& title) override;
    Result<app::WindowRect> window_rect(std::string_view window, bool inner) override;
    Result<double> scale_factor(std::string_view window) override;
    std::optional<std::string> window_theme(std::string_view window) override;
    std::vector<std::string> window_labels() override;
    Status set_webview_zoom(std::string_view webview, double factor) override;
    Result<std::string> clipboard_read_text() override;
    Status clipboard_write_text(const std::string& text) override;
    void show_dialog(app::DialogRequest request, std::function<void(Result<app::DialogAnswer>)> done) override;
    Status launch_uri(const std::string& url) override;
    Status reveal_item(const std::string& path) override;
    std::string toolkit_version() override;

private:
    struct Window {
        std::string title = "Quivenly\xE2\x84\xA2 1.4.3";
        std::map<app::WindowFlag, bool> flags;
        json::Value boot;
    };
    Window* find(std::string_view label);
    void report(std::string_view op, std::string payload);

    std::function<void(std::string_view, std::string)> report_;
    std::mutex mu_;
    std::map<std::string, Window, std::less<>> windows_;
    std::string clipboard_;
    int next_window_ = 1;
    bool splash_painted_ = false;
    bool splash_released_ = false;
};

}  // namespace qv::harness
