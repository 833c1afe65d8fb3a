// The window shell's decisions, free of any toolkit: when the main window
// shows, where it goes, what a close does, what F11 and Escape do, the tray,
// the shortcut and start at login, page loads, and the window commands the
// page calls. The desktop side (ShellApp, ShellWindowOps) carries them out.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/config_records.hpp"
#include "shell/shell_ops.hpp"

namespace qv::shell {

// Process-wide start-up state. Each first-time decision is an atomic swap.
struct StartupFlags {
    std::atomic<bool> main_shown{false};
    std::atomic<bool> close_permitted{false};
    std::atomic<bool> geometry_tracking{false};
    std::atomic<bool> fullscreen_on{false};
    std::atomic<bool> window_special_state{false};
    std::atomic<std::uint32_t> geometry_skip_count{0};
    std::atomic<bool> tray_enabled{false};
    std::atomic<bool> first_paint_seen{false};
    std::atomic<bool> paint_before_show_logged{false};
    std::atomic<bool> app_ready_seen{false};
    std::atomic<bool> exit_watchdog_started{false};
    std::atomic<bool> bench_reported{false};
    std::atomic<std::int64_t> last_f11_ms{0};
    std::atomic<std::uint32_t> window_counter{0};
};

// Start at login: whether it is on, and turning it on or off.
class LoginItem {
public:
    virtual ~LoginItem() = default;
    virtual std::optional<bool> is_enabled() = 0;  // none: the question failed
    virtual std::optional<std::string> enable() = 0;   // error text
    virtual std::optional<std::string> disable() = 0;  // error text
};

enum class PageLoad { Started, Finished };
enum class Key { F11, Escape, Other };

inline constexpr std::string_view kMainLabel = "main";

class Shell {
public:
    struct Deps {
        ShellApp* app = nullptr;
        // startup_log: a start-up diagnostic (standard error and program log).
        std::function<void(std::string_view)> log;
        // Raw lines to standard error (with their line feed).
        std::function<void(std::string_view)> err;
        std::function<std::int64_t()> now_ms;        // wall clock, ms since the epoch
        std::filesystem::path frame_file;            // window-frame.json
        std::optional<std::filesystem::path> local_data_dir;
        LoginItem* login = nullptr;
        // The launch benchmark report; empty: bench_launch_mark of this program.
        std::function<void()> bench_mark;
        // Starts the exit watchdog; empty: a thread that ends the process after 2 s.
        std::function<void()> watchdog;
        // Reads an environment variable.
        std::function<std::optional<std::string>(const char*)> env;
    };

    explicit Shell(Deps deps);

    StartupFlags& flags() { return flags_; }
    ShellApp& app() { return *d_.app; }
    void log(std::string_view line) { d_.log(line); }

    // Start-up
    void on_app_ready();
    void release_splash(std::string_view reason);
    void startup_safety_timer();
    void show_main_window(std::string_view reason);

    // Geometry
    std::optional<WindowFrame> read_window_frame(ShellWindowOps& w);
    void save_window_frame(const WindowFrame& frame);
    void restore_window_geometry();
    void restore_window_frame(const std::optional<WindowFrame>& frame);
    void record_main_geometry(ShellWindowOps& w);
    void geometry_at_close(ShellWindowOps& w);
    std::optional<WindowFrame> last_normal_frame();
    // Settings of a further window n.
    NewWindow further_window(std::string label, std::uint32_t index) const;
    std::optional<std::string> create_app_window(const std::string& label, std::uint32_t index);

    // Keys. Returns true when the key is handled (the page does not see it).
    bool on_key(ShellWindowOps& w, Key key, bool first_press);
    void set_fullscreen_mode(ShellWindowOps& w, bool on);
    void attach_key_handler(std::string_view label);
    bool key_handler_attached(std::string_view label);

    // Close and exit. on_close_requested returns true when the close goes ahead.
    void on_moved_or_resized(ShellWindowOps& w);
    bool on_close_requested(ShellWindowOps& w);
    void on_destroyed(std::string_view label, std::size_t windows_left);
    void start_exit_watchdog();

    // Tray, shortcut, start at login, second launches.
    std::optional<std::string> build_tray(bool visible);
    void on_tray_menu(std::string_view id);
    void focus_quick();
    void register_hotkeys(bool enabled);
    void set_start_at_login(bool enabled);
    std::string startup_note();
    void append_note(std::string_view text);

    // Page loads in a window.
    void on_page_load(std::string_view label, PageLoad event);

    // The window and application commands.
    void quit_app();
    // The page of `label` finished asking: its next close goes ahead. For
    // "main" that holds for the rest of the run.
    void permit_window_close(std::string_view label = kMainLabel);
    bool splash_painted();
    bool splash_released();
    std::string hotkey_note() { return startup_note(); }
    void force_minimize(std::string_view label);
    void focus_sign_in(std::string_view label);

private:
    Deps d_;
    StartupFlags flags_;
    std::mutex note_lock_;
    std::string note_;
    std::mutex frame_lock_;
    std::optional<WindowFrame> last_normal_frame_;
    std::mutex labels_lock_;
    std::vector<std::string> key_handler_labels_;
    std::vector<std::string> close_permits_;  // further windows; under labels_lock_
    bool take_close_permit(std::string_view label);
};

// bench_launch_mark of this program: with QUIVEN_BENCH_LAUNCH set, prints
// "launch_ready_ms N" and ends the process with status 0.
void bench_launch_mark(std::atomic<bool>& reported);
// The elapsed milliseconds of a benchmark launch from its start text.
std::int64_t bench_elapsed_ms(const char* start_text, std::int64_t now_ms);

// The real start-up log: "quivenly: TEXT" to standard error and the text to
// the program log.
void startup_log(std::string_view text);

// The local data folder: LOCALAPPDATA when set and not empty, else
// $XDG_DATA_HOME (default ~/.local/share); joined with the identifier.
std::optional<std::filesystem::path> local_data_dir();

// The deps of the real program (log, clock, files, login item, bench mark).
Shell::Deps default_deps(ShellApp& app);

}  // namespace qv::shell
