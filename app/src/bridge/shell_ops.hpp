// The window toolkit operations behind the shell command groups the page
// uses (window, web-view zoom, clipboard text, dialogs, opener, app). The
// window implements them over GTK; the group handlers (shell_groups.*) hold
// the logic: argument decoding, the opener's URL scope, the replies.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace qv::app {

enum class WindowAction { Show, Close, Destroy, Minimize, Unminimize, SetFocus, ToggleMaximize };

enum class WindowFlag {
    Fullscreen,
    Minimized,
    Maximized,
    Visible,
    Focused,
    Decorated,
    Resizable,
    Maximizable,
    Minimizable,
    Closable,
    Enabled,
    AlwaysOnTop,
};

struct WindowRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct DialogRequest {
    enum class Kind { Message, Open, Save } kind = Kind::Message;
    std::string window;  // label of the window the dialog belongs to
    std::string title;
    std::string message;       // Message
    std::string message_kind;  // "info", "warning", "error"
    std::string ok_label;      // Message: empty for the toolkit's own
    std::string cancel_label;  // Message: a second button when set
    std::string default_path;  // Open, Save
    bool multiple = false;     // Open
    bool directory = false;    // Open
    std::vector<FileFilter> filters;
};

// A dialog's answer: Message: whether the first button was chosen; Open and
// Save: the chosen paths, empty when cancelled.
struct DialogAnswer {
    bool confirmed = false;
    std::vector<std::string> paths;
};

class ShellOps {
public:
    virtual ~ShellOps() = default;
    // Window operations by window label; "There is no window {label}." style
    // errors come from the implementation.
    virtual Status window_action(std::string_view window, WindowAction action) = 0;
    virtual Result<bool> window_flag(std::string_view window, WindowFlag flag) = 0;
    // Only Fullscreen and Decorated are set by the page.
    virtual Status set_window_flag(std::string_view window, WindowFlag flag, bool on) = 0;
    virtual Result<std::string> window_title(std::string_view window) = 0;
    virtual Status set_window_title(std::string_view window, const std::string& title) = 0;
    virtual Result<WindowRect> window_rect(std::string_view window, bool inner) = 0;
    virtual Result<double> scale_factor(std::string_view window) = 0;
    // "light" or "dark"; nothing when the toolkit does not say.
    virtual std::optional<std::string> window_theme(std::string_view window) = 0;
    virtual std::vector<std::string> window_labels() = 0;
    virtual Status set_webview_zoom(std::string_view webview, double factor) = 0;
    virtual Result<std::string> clipboard_read_text() = 0;
    virtual Status clipboard_write_text(const std::string& text) = 0;
    // The primary selection (what was selected last, pasted with a middle
    // click). A toolkit without one shares the clipboard's text for reading
    // and keeps nothing.
    virtual Result<std::string> primary_read_text() { return clipboard_read_text(); }
    virtual Status primary_write_text(const std::string&) { return {}; }
    // Answers once, from any thread.
    virtual void show_dialog(DialogRequest request, std::function<void(Result<DialogAnswer>)> done) = 0;
    // Hands a URL to the desktop's default handler; the scope check is done
    // before this is called.
    virtual Status launch_uri(const std::string& url) = 0;
    // Shows a file in its folder (never opens the file itself).
    virtual Status reveal_item(const std::string& path) = 0;
    // The window toolkit's own version, as "major.minor.micro".
    virtual std::string toolkit_version() = 0;
};

}  // namespace qv::app
