// A desktop without a display: windows and an application that record what
// the shell asks of them, and a clock the test moves.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/shell.hpp"

namespace qv::shell::test {

struct FakeWindow final : ShellWindowOps {
    explicit FakeWindow(std::string l) : label_(std::move(l)) {}
    std::string label() const override { return label_; }
    bool is_visible() override { return visible; }
    bool is_minimized() override { return minimized; }
    bool is_maximized() override { return maximized; }
    bool is_fullscreen() override { return fullscreen; }
    std::optional<Geometry> geometry() override { return geom; }
    void show() override { visible = true; calls.push_back("show"); }
    void hide() override { visible = false; calls.push_back("hide"); }
    void minimize() override { calls.push_back("minimize"); minimized = minimize_works; }
    void unminimize() override { minimized = false; calls.push_back("unminimize"); }
    void maximize() override { maximized = true; calls.push_back("maximize"); }
    void focus() override { calls.push_back("focus"); }
    void focus_content() override { calls.push_back("focus_content"); }
    void set_title(std::string_view t) override { title = t; }
    void set_fullscreen(bool on) override { fullscreen = on; calls.push_back(on ? "fullscreen" : "unfullscreen"); }
    void set_decorations(bool on) override { calls.push_back(on ? "decorations" : "no-decorations"); }
    void set_size(std::int64_t w, std::int64_t h) override {
        if (!geom) geom = Geometry{};
        geom->width = w;
        geom->height = h;
    }
    void set_position(std::int32_t x, std::int32_t y) override {
        if (!geom) geom = Geometry{};
        geom->x = x;
        geom->y = y;
    }
    std::optional<std::uint64_t> native_id() override { return xid; }
    void native_minimize() override { calls.push_back("native_minimize"); }
    void eval_script(std::string s) override { scripts.push_back(std::move(s)); }
    void emit(std::string_view e, std::string) override { events.emplace_back(e); }

    std::string label_;
    bool visible = false, minimized = false, maximized = false, fullscreen = false;
    bool minimize_works = true;
    std::optional<Geometry> geom = Geometry{10, 20, 1280, 820};
    std::optional<std::uint64_t> xid = 0x400007;
    std::string title;
    std::vector<std::string> calls, scripts, events;
};

struct FakeApp final : ShellApp {
    WindowPtr window(std::string_view label) override {
        const auto it = windows.find(std::string(label));
        return it == windows.end() ? nullptr : it->second;
    }
    std::size_t window_count() override { return windows.size(); }
    void emit_all(std::string_view e, std::string) override { events.emplace_back(e); }
    void exit(int code) override { exits.push_back(code); }
    void after(int ms, std::function<void()> fn) override { timers.emplace_back(ms, std::move(fn)); }
    std::optional<std::string> create_window(const NewWindow& plan) override {
        if (refuse_windows) return std::string("no more windows");
        created.push_back(plan);
        windows[plan.label] = std::make_shared<FakeWindow>(plan.label);
        return std::nullopt;
    }
    std::optional<std::string> set_tray(bool visible) override {
        if (tray_error) return tray_error;
        tray = visible;
        return std::nullopt;
    }
    bool has_tray() override { return tray.has_value(); }
    void unbind_hotkey() override { ++unbinds; }
    std::optional<std::string> bind_hotkey() override { return hotkey_error; }

    // Runs the timers scheduled for `ms` (and those they schedule in turn).
    void fire(int ms) {
        for (std::size_t i = 0; i < timers.size(); ++i) {
            if (timers[i].first != ms) continue;
            auto fn = std::move(timers[i].second);
            timers.erase(timers.begin() + static_cast<std::ptrdiff_t>(i));
            fn();
            return;
        }
        ADD_FAILURE() << "no timer of " << ms << " ms";
    }
    FakeWindow& main() { return *std::static_pointer_cast<FakeWindow>(windows.at("main")); }

    std::map<std::string, std::shared_ptr<FakeWindow>> windows;
    std::vector<std::string> events;
    std::vector<int> exits;
    std::vector<std::pair<int, std::function<void()>>> timers;
    std::vector<NewWindow> created;
    bool refuse_windows = false;
    std::optional<bool> tray;
    std::optional<std::string> tray_error, hotkey_error;
    int unbinds = 0;
};

// A shell on the fakes with its log, standard error, clock and benchmark
// mark captured.
struct Rig {
    FakeApp app;
    std::vector<std::string> log, err;
    std::int64_t now = 1'000'000;
    int bench_marks = 0;
    int watchdogs = 0;
    std::map<std::string, std::string> env;
    std::unique_ptr<Shell> shell;

    explicit Rig(std::filesystem::path frame_file = {}, LoginItem* login = nullptr) {
        app.windows["main"] = std::make_shared<FakeWindow>("main");
        Shell::Deps d;
        d.app = &app;
        d.log = [this](std::string_view t) { log.emplace_back(t); };
        d.err = [this](std::string_view t) { err.emplace_back(t); };
        d.now_ms = [this] { return now; };
        d.frame_file = std::move(frame_file);
        d.login = login;
        d.bench_mark = [this] { ++bench_marks; };
        d.watchdog = [this] { ++watchdogs; };
        d.env = [this](const char* name) -> std::optional<std::string> {
            const auto it = env.find(name);
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        shell = std::make_unique<Shell>(std::move(d));
    }
};

}  // namespace qv::shell::test
