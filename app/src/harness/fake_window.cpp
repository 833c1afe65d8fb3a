// In-memory windows for the headless harness.
#include "harness/fake_window.hpp"

#include <fmt/format.h>

namespace qv::harness {

namespace {

std::string json_quote(std::string_view s) {
    json::Writer w;
    w.string(s);
    return w.take();
}

Error no_window(std::string_view label) { return make_error(fmt::format("There is no window {}.", label)); }

}  // namespace

FakeWindow::FakeWindow(std::function<void(std::string_view, std::string)> report) : report_(std::move(report)) {
    Window main;
    main.flags[app::WindowFlag::Decorated] = true;
    main.flags[app::WindowFlag::Resizable] = true;
    main.flags[app::WindowFlag::Maximizable] = true;
    main.flags[app::WindowFlag::Minimizable] = true;
    main.flags[app::WindowFlag::Closable] = true;
    main.flags[app::WindowFlag::Enabled] = true;
    windows_.emplace("main", std::move(main));
}

void FakeWindow::report(std::string_view op, std::string payload) {
    if (report_) report_(op, std::move(payload));
}

FakeWindow::Window* FakeWindow::find(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second;
}

Status FakeWindow::open_config_dir() {
    report("open_config_dir", "{}");
    return {};
}
Status FakeWindow::reveal_path(const std::string& path) {
    report("reveal_path", fmt::format("{{\"path\":{}}}", json_quote(path)));
    return {};
}
Result<std::string> FakeWindow::open_window(const json::Value& boot) {
    std::string label;
    {
        std::lock_guard lock(mu_);
        label = fmt::format("w{}", next_window_++);
        Window w;
        w.boot = boot;
        windows_.emplace(label, std::move(w));
    }
    report("open_window", fmt::format("{{\"label\":{}}}", json_quote(label)));
    return label;
}
json::Value FakeWindow::take_window_boot(const app::PageCaller& caller) {
    std::lock_guard lock(mu_);
    Window* w = find(caller.window);
    if (!w) return json::Value();
    return std::exchange(w->boot, json::Value());
}
Status FakeWindow::force_minimize(const app::PageCaller& caller) {
    return window_action(caller.window, app::WindowAction::Minimize);
}
Status FakeWindow::focus_sign_in(const app::PageCaller& caller) {
    return window_action(caller.window, app::WindowAction::SetFocus);
}
Status FakeWindow::open_link(const std::string& url) {
    report("open_link", fmt::format("{{\"url\":{}}}", json_quote(url)));
    return {};
}
Status FakeWindow::frontend_log(const std::string& message) {
    report("frontend_log", fmt::format("{{\"message\":{}}}", json_quote(message)));
    return {};
}
Status FakeWindow::quit_app() {
    report("quit_app", "{}");
    return {};
}
bool FakeWindow::splash_painted() {
    std::lock_guard lock(mu_);
    return !std::exchange(splash_painted_, true);
}
bool FakeWindow::splash_released() {
    std::lock_guard lock(mu_);
    return splash_released_;
}
Status FakeWindow::permit_window_close() {
    report("permit_window_close", "{}");
    return {};
}
std::string FakeWindow::hotkey_note() { return {}; }
void FakeWindow::present_main_window() {
    (void)window_action("main", app::WindowAction::Show);
    (void)window_action("main", app::WindowAction::Unminimize);
    (void)window_action("main", app::WindowAction::SetFocus);
}

Status FakeWindow::window_action(std::string_view label, app::WindowAction action) {
    static constexpr std::string_view kNames[] = {"show",     "close",      "destroy",  "minimize",
                                                  "unminimize", "set_focus", "toggle_maximize"};
    {
        std::lock_guard lock(mu_);
        Window* w = find(label);
        if (!w) return no_window(label);
        using A = app::WindowAction;
        using F = app::WindowFlag;
        switch (action) {
            case A::Show: w->flags[F::Visible] = true; break;
            case A::Close:
            case A::Destroy: windows_.erase(windows_.find(label)); break;
            case A::Minimize: w->flags[F::Minimized] = true; break;
            case A::Unminimize: w->flags[F::Minimized] = false; break;
            case A::SetFocus: w->flags[F::Focused] = true; break;
            case A::ToggleMaximize: w->flags[F::Maximized] = !w->flags[F::Maximized]; break;
        }
    }
    report(kNames[static_cast<int>(action)], fmt::format("{{\"label\":{}}}", json_quote(label)));
    return {};
}
Result<bool> FakeWindow::window_flag(std::string_view label, app::WindowFlag flag) {
    std::lock_guard lock(mu_);
    Window* w = find(label);
    if (!w) return no_window(label);
    return w->flags[flag];
}
Status FakeWindow::set_window_flag(std::string_view label, app::WindowFlag flag, bool on) {
    {
        std::lock_guard lock(mu_);
        Window* w = find(label);
        if (!w) return no_window(label);
        w->flags[flag] = on;
    }
    report(flag == app::WindowFlag::Fullscreen ? "set_fullscreen" : "set_decorations",
           fmt::format("{{\"label\":{},\"value\":{}}}", json_quote(label), on));
    return {};
}
Result<std::string> FakeWindow::window_title(std::string_view label) {
    std::lock_guard lock(mu_);
    Window* w = find(label);
    if (!w) return no_window(label);
    return w->title;
}
Status FakeWindow::set_window_title(std::string_view label, const std::string& title) {
    std::lock_guard lock(mu_);
    Window* w = find(label);
    if (!w) return no_window(label);
    w->title = title;
    return {};
}
Result<app::WindowRect> FakeWindow::window_rect(std::string_view label, bool inner) {
    std::lock_guard lock(mu_);
    if (!find(label)) return no_window(label);
    return inner ? app::WindowRect{0, 0, 1280, 820} : app::WindowRect{0, 0, 1280, 848};
}
Result<double> FakeWindow::scale_factor(std::string_view label) {
    std::lock_guard lock(mu_);
    if (!find(label)) return no_window(label);
    return 1.0;
}
std::optional<std::string> FakeWindow::window_theme(std::string_view) { return std::string("dark"); }
std::vector<std::string> FakeWindow::window_labels() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [k, v] : windows_) out.push_back(k);
    return out;
}
Status FakeWindow::set_webview_zoom(std::string_view webview, double factor) {
    report("set_webview_zoom", fmt::format("{{\"label\":{},\"value\":{}}}", json_quote(webview), json::format_f64(factor)));
    return {};
}
Result<std::string> FakeWindow::clipboard_read_text() {
    std::lock_guard lock(mu_);
    return clipboard_;
}
Status FakeWindow::clipboard_write_text(const std::string& text) {
    std::lock_guard lock(mu_);
    clipboard_ = text;
    return {};
}
void FakeWindow::show_dialog(app::DialogRequest request, std::function<void(Result<app::DialogAnswer>)> done) {
    // A person who always presses the first button and picks nothing.
    report("dialog", fmt::format("{{\"title\":{}}}", json_quote(request.title)));
    app::DialogAnswer a;
    a.confirmed = request.kind == app::DialogRequest::Kind::Message;
    done(a);
}
Status FakeWindow::launch_uri(const std::string& url) {
    report("launch_uri", fmt::format("{{\"url\":{}}}", json_quote(url)));
    return {};
}
Status FakeWindow::reveal_item(const std::string& path) {
    report("reveal_item", fmt::format("{{\"path\":{}}}", json_quote(path)));
    return {};
}
std::string FakeWindow::toolkit_version() { return "0.0.0"; }

}  // namespace qv::harness
