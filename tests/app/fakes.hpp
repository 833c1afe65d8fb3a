// A recording stand-in for the window's side of the page commands.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "bridge/shell_ops.hpp"
#include "bridge/window_commands.hpp"

namespace qv::test {

class FakeShell : public app::WindowCommands, public app::ShellOps {
public:
    std::vector<std::string> launched;
    std::vector<std::string> ops;
    std::string title = "Quivenly";
    std::string clipboard;
    double zoom = 1.0;
    int presented = 0;

    Status open_config_dir() override { return note("open_config_dir"); }
    Status reveal_path(const std::string& p) override { return note("reveal_path " + p); }
    Result<std::string> open_window(const json::Value&) override { return std::string("w1"); }
    json::Value take_window_boot(const app::PageCaller&) override { return json::Value(); }
    Status force_minimize(const app::PageCaller&) override { return note("force_minimize"); }
    Status focus_sign_in(const app::PageCaller&) override { return note("focus_sign_in"); }
    Status open_link(const std::string& u) override { return note("open_link " + u); }
    Status frontend_log(const std::string& m) override { return note("frontend_log " + m); }
    Status quit_app() override { return note("quit_app"); }
    bool splash_painted() override { return true; }
    bool splash_released() override { return false; }
    Status permit_window_close() override { return note("permit_window_close"); }
    std::string hotkey_note() override { return "note"; }
    void present_main_window() override { ++presented; }

    Status window_action(std::string_view w, app::WindowAction a) override {
        return note("action " + std::string(w) + " " + std::to_string(static_cast<int>(a)));
    }
    Result<bool> window_flag(std::string_view, app::WindowFlag) override { return false; }
    Status set_window_flag(std::string_view, app::WindowFlag, bool) override { return note("flag"); }
    Result<std::string> window_title(std::string_view) override { return title; }
    Status set_window_title(std::string_view, const std::string& t) override {
        title = t;
        return {};
    }
    Result<app::WindowRect> window_rect(std::string_view, bool) override { return app::WindowRect{0, 0, 1280, 820}; }
    Result<double> scale_factor(std::string_view) override { return 1.0; }
    std::optional<std::string> window_theme(std::string_view) override { return std::nullopt; }
    std::vector<std::string> window_labels() override { return {"main"}; }
    Status set_webview_zoom(std::string_view, double f) override {
        zoom = f;
        return {};
    }
    Result<std::string> clipboard_read_text() override { return clipboard; }
    Status clipboard_write_text(const std::string& t) override {
        clipboard = t;
        return {};
    }
    void show_dialog(app::DialogRequest r, std::function<void(Result<app::DialogAnswer>)> done) override {
        app::DialogAnswer a;
        a.confirmed = true;
        if (r.kind != app::DialogRequest::Kind::Message) a.paths = {"/tmp/a", "/tmp/b"};
        done(a);
    }
    Status launch_uri(const std::string& url) override {
        launched.push_back(url);
        return {};
    }
    Status reveal_item(const std::string& p) override { return note("reveal_item " + p); }
    std::string toolkit_version() override { return "3.24.38"; }

private:
    Status note(std::string s) {
        ops.push_back(std::move(s));
        return {};
    }
};

}  // namespace qv::test
