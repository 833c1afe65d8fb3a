// What the start-up, close and window-command logic needs from the desktop:
// one window (ShellWindowOps) and the application around it (ShellApp). The
// GTK window implements them; tests use fakes, so none of the logic needs a
// display.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::shell {

// Outer position and size in physical pixels.
struct Geometry {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

class ShellWindowOps {
public:
    virtual ~ShellWindowOps() = default;
    virtual std::string label() const = 0;
    // Queries; a failed query answers false or none.
    virtual bool is_visible() = 0;
    virtual bool is_minimized() = 0;
    virtual bool is_maximized() = 0;
    virtual bool is_fullscreen() = 0;
    virtual std::optional<Geometry> geometry() = 0;
    // Actions; failures are ignored.
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void minimize() = 0;
    virtual void unminimize() = 0;
    virtual void maximize() = 0;
    virtual void focus() = 0;
    virtual void focus_content() = 0;
    virtual void set_title(std::string_view title) = 0;
    virtual void set_fullscreen(bool on) = 0;
    virtual void set_decorations(bool on) = 0;
    virtual void set_size(std::int64_t width, std::int64_t height) = 0;
    virtual void set_position(std::int32_t x, std::int32_t y) = 0;
    // The native window id (the X11 window), when there is one.
    virtual std::optional<std::uint64_t> native_id() = 0;
    // Minimise through the window system directly, past the toolkit.
    virtual void native_minimize() = 0;
    // Runs a script in the window's page; the result is ignored.
    virtual void eval_script(std::string script) = 0;
    // Delivers an event to this window's page.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
    // Which load of its page the window shows, as PageCaller::page_load
    // counts them.
    virtual std::uint64_t page_load() { return 0; }
};

using WindowPtr = std::shared_ptr<ShellWindowOps>;

// A further window: label, size, minimum, position (logical pixels) and its
// web data folder (empty: the default).
struct NewWindow {
    std::string label;
    std::string title;
    double width = 0, height = 0;
    double min_width = 0, min_height = 0;
    double x = 0, y = 0;
    std::string data_dir;
};

class ShellApp {
public:
    virtual ~ShellApp() = default;
    // The window with this label, or null.
    virtual WindowPtr window(std::string_view label) = 0;
    // How many windows are open.
    virtual std::size_t window_count() = 0;
    virtual void emit_all(std::string_view event, std::string payload_json) = 0;
    // Asks the event loop to end with this status; from any thread.
    virtual void exit(int code) = 0;
    // Runs `fn` on the window thread after `ms` milliseconds (0: soon).
    virtual void after(int ms, std::function<void()> fn) = 0;
    // Creates a further window; the error text when it cannot.
    virtual std::optional<std::string> create_window(const NewWindow& plan) = 0;
    // The tray icon: shows or hides it, creating it on first show; the error
    // text when it cannot.
    virtual std::optional<std::string> set_tray(bool visible) = 0;
    virtual bool has_tray() = 0;
    // The global shortcut Ctrl+Alt+J.
    virtual void unbind_hotkey() = 0;
    virtual std::optional<std::string> bind_hotkey() = 0;
};

}  // namespace qv::shell
