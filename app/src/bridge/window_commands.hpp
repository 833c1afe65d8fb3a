// What the page commands need from the window side of the program: the
// window and application commands (built with the GTK window), and the
// application state every command reaches. The window implements both; the
// headless harness and the tests implement them with fakes.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/page_port.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace qv::runtime {
class SessionRuntime;
}

namespace qv::app {

class DesktopHooks;

// The answer to an asynchronous page call that found no room to run.
inline constexpr std::string_view kCallsBusy =
    "Quivenly is already running too many commands at once; try again when one of them has finished.";

// The window and application commands. Each answers like any page command:
// a value, or an error text that the page receives unchanged. Synchronous
// rows are called on the thread that delivered the call, asynchronous ones
// (open_window, force_minimize) on a worker.
class WindowCommands {
public:
    virtual ~WindowCommands() = default;
    virtual Status open_config_dir() = 0;
    virtual Status reveal_path(const std::string& path) = 0;
    // Opens a further window carrying `boot`; answers its label.
    virtual Result<std::string> open_window(const json::Value& boot) = 0;
    // The boot value of the calling window, taken once; null afterwards.
    virtual json::Value take_window_boot(const PageCaller& caller) = 0;
    virtual Status force_minimize(const PageCaller& caller) = 0;
    virtual Status focus_sign_in(const PageCaller& caller) = 0;
    virtual Status open_link(const std::string& url) = 0;
    virtual Status frontend_log(const std::string& message) = 0;
    virtual Status quit_app() = 0;
    virtual bool splash_painted() = 0;
    virtual bool splash_released() = 0;
    virtual Status permit_window_close() = 0;
    virtual std::string hotkey_note() = 0;

    // For runtime events: the window "main", shown, unminimised and given the
    // focus; each step's failure is ignored. Nothing when it does not exist.
    // Called on the event forwarder's thread.
    virtual void present_main_window() = 0;
};

// The part of the application state the command handler reads.
struct AppStateView {
    std::shared_ptr<runtime::SessionRuntime> runtime;
    // The program log's folder (start-up lines and page-call drops go there).
    std::filesystem::path log_dir;
    // Writes one start-up diagnostic; empty writes "quivenly: {line}" to
    // standard error and the line to the program log in `log_dir`.
    std::function<void(std::string_view)> startup_log;
    // Runs an asynchronous command's work off the calling thread; false
    // when there is no room for it (the call is then answered kCallsBusy).
    std::function<bool(std::function<void()>)> spawn;
    // When set, the window and application commands (is_window_command) go
    // here, after their arguments passed the table's checks, with the
    // argument object's JSON text, instead of to WindowCommands. For a window
    // layer that answers them by name; none means "not found".
    std::function<std::optional<PageReply>(const PageCaller&, std::string_view cmd, std::string_view args_json)>
        window_router;
    // Sends a "quiven" event to the page at once, beside the runtime's event
    // channel (tool output lines). Empty: through the runtime's channel.
    std::function<void(std::string payload_json)> emit_quiven;
    // What saving the settings re-applies; none: only the file is written.
    DesktopHooks* desktop = nullptr;
    // Told of each session a page opened, with the window that asked and the
    // session's info as JSON text, so a page that loads again finds it.
    std::function<void(const PageCaller&, const std::string& id, std::string info_json)> session_opened;
};

// The rows of the command table that the window layer answers.
bool is_window_command(std::string_view cmd);

}  // namespace qv::app
