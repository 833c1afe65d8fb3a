// The window shell's decisions. Every window step goes through ShellApp and
// ShellWindowOps; sleeping steps are scheduled with ShellApp::after so the
// window changes themselves run on the window thread.
#include "shell/shell.hpp"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "config/builtin_config.hpp"
#include "store/store.hpp"
#include "runtime/logs/program_log.hpp"
#include "shell/autostart.hpp"

namespace qv::shell {

namespace {

constexpr int kSafetyMs = 2500;
constexpr int kRestoreMs = 800;
constexpr int kExitDelayMs = 200;
constexpr std::int64_t kF11DebounceMs = 250;
constexpr std::uint32_t kMinFrameSide = 200;

std::int64_t wall_ms() {
    const auto d = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

std::optional<std::string> getenv_text(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

std::filesystem::path home_dir() {
    if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return h;
    return "/";
}

std::filesystem::path xdg_dir(const char* var, const char* fallback) {
    if (const char* v = std::getenv(var); v != nullptr && *v == '/') return v;
    return home_dir() / fallback;
}

}  // namespace

// ---- start-up ------------------------------------------------------------

Shell::Shell(Deps deps) : d_(std::move(deps)) {
    if (!d_.log) d_.log = [](std::string_view t) { startup_log(t); };
    if (!d_.err) d_.err = [](std::string_view t) { std::fwrite(t.data(), 1, t.size(), stderr); };
    if (!d_.now_ms) d_.now_ms = wall_ms;
    if (!d_.env) d_.env = getenv_text;
    if (!d_.bench_mark) d_.bench_mark = [this] { bench_launch_mark(flags_.bench_reported); };
}

void Shell::on_app_ready() {
    if (!flags_.app_ready_seen.exchange(true)) {
        log("startup app ready");
        app().after(kSafetyMs, [this] { startup_safety_timer(); });
        return;
    }
    log("startup another launch");
    show_main_window("another launch");
}

void Shell::release_splash(std::string_view reason) {
    if (flags_.main_shown.exchange(true)) {
        log(fmt::format("startup show skipped ({})", reason));
        return;
    }
    log(fmt::format("startup showing main window ({})", reason));
    if (auto main = app().window(kMainLabel)) main->set_title(appcfg::kWindowTitle);
    show_main_window(reason);
    app().after(kRestoreMs, [this] { restore_window_geometry(); });
    app().emit_all("splash-release", "null");
    if (flags_.main_shown && flags_.first_paint_seen) d_.bench_mark();
}

void Shell::startup_safety_timer() {
    release_splash("startup safety");
    if (!flags_.first_paint_seen.exchange(true)) {
        log("startup paint timeout");
        app().emit_all("splash-release", "null");
    }
    d_.bench_mark();
}

void Shell::show_main_window(std::string_view reason) {
    auto main = app().window(kMainLabel);
    if (!main) {
        d_.err(fmt::format("quivenly: no main window ({})\n", reason));
        return;
    }
    const bool minimized = main->is_minimized();
    if (!main->is_visible() || minimized) {
        d_.err(fmt::format("quivenly: main window was {} ({}); showing it\n", minimized ? "minimized" : "not mapped",
                           reason));
    }
    main->unminimize();
    main->show();
    main->focus();
}

// ---- geometry ------------------------------------------------------------

std::optional<WindowFrame> Shell::read_window_frame(ShellWindowOps& w) {
    const auto g = w.geometry();
    if (!g || g->width < kMinFrameSide || g->height < kMinFrameSide) return std::nullopt;
    if (g->width > UINT32_MAX || g->height > UINT32_MAX) return std::nullopt;
    return WindowFrame{g->x, g->y, static_cast<std::uint32_t>(g->width), static_cast<std::uint32_t>(g->height), false};
}

void Shell::save_window_frame(const WindowFrame& frame) {
    if (!d_.frame_file.empty()) (void)store::save_window_frame_file(d_.frame_file, frame);
}

std::optional<WindowFrame> Shell::last_normal_frame() {
    std::lock_guard lock(frame_lock_);
    return last_normal_frame_;
}

void Shell::restore_window_geometry() {
    restore_window_frame(d_.frame_file.empty() ? std::nullopt : store::read_window_frame_file(d_.frame_file));
}

void Shell::restore_window_frame(const std::optional<WindowFrame>& frame) {
    auto main = app().window(kMainLabel);
    if (main && frame) {
        WindowFrame normal = *frame;
        normal.maximized = false;
        {
            std::lock_guard lock(frame_lock_);
            last_normal_frame_ = normal;
        }
        main->set_size(frame->width, frame->height);
        main->set_position(frame->x, frame->y);
        if (frame->maximized) main->maximize();
    }
    flags_.geometry_tracking = true;
}

void Shell::record_main_geometry(ShellWindowOps& w) {
    // A hidden window (closed to the tray) has no place on the screen: what
    // it reports then is not a frame.
    if (!w.is_visible()) return;
    if (w.is_fullscreen() || flags_.fullscreen_on || w.is_maximized()) {
        flags_.window_special_state = true;
        return;
    }
    if (flags_.window_special_state.exchange(false)) flags_.geometry_skip_count = 2;
    if (std::uint32_t n = flags_.geometry_skip_count; n > 0) {
        flags_.geometry_skip_count = n - 1;
        return;
    }
    if (auto frame = read_window_frame(w)) {
        {
            std::lock_guard lock(frame_lock_);
            last_normal_frame_ = *frame;
        }
        save_window_frame(*frame);
    }
}

void Shell::geometry_at_close(ShellWindowOps& w) {
    const auto last = last_normal_frame();
    // Hidden already (closed to the tray before): the last frame stands.
    if (!w.is_visible() && last) {
        save_window_frame(*last);
        return;
    }
    const auto current = read_window_frame(w);
    std::optional<WindowFrame> save;
    if (!w.is_fullscreen() && !w.is_maximized() && !flags_.window_special_state && flags_.geometry_skip_count == 0) {
        save = current.value_or(WindowFrame{0, 0, 1280, 820, false});
    } else {
        save = last;
    }
    if (!save) return;
    save->maximized = false;
    {
        std::lock_guard lock(frame_lock_);
        last_normal_frame_ = *save;
    }
    save_window_frame(*save);
}

NewWindow Shell::further_window(std::string label, std::uint32_t index) const {
    NewWindow plan;
    const double k = index % 8;
    plan.label = std::move(label);
    plan.title = std::string(appcfg::kWindowTitle);
    plan.width = 1180;
    plan.height = 760;
    plan.min_width = 780;
    plan.min_height = 520;
    plan.x = 64 + 28 * k;
    plan.y = 48 + 28 * k;
    if (d_.local_data_dir) {
        const auto dir = *d_.local_data_dir / "webviews" / plan.label;
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (!ec) plan.data_dir = dir.string();
    }
    return plan;
}

std::optional<std::string> Shell::create_app_window(const std::string& label, std::uint32_t index) {
    if (auto err = app().create_window(further_window(label, index))) return err;
    attach_key_handler(label);
    return std::nullopt;
}

// ---- keys ----------------------------------------------------------------

void Shell::attach_key_handler(std::string_view label) {
    std::lock_guard lock(labels_lock_);
    for (const auto& l : key_handler_labels_)
        if (l == label) return;
    key_handler_labels_.emplace_back(label);
}

bool Shell::key_handler_attached(std::string_view label) {
    std::lock_guard lock(labels_lock_);
    for (const auto& l : key_handler_labels_)
        if (l == label) return true;
    return false;
}

bool Shell::on_key(ShellWindowOps& w, Key key, bool first_press) {
    if (!first_press || !key_handler_attached(w.label())) return false;
    if (key == Key::F11) {
        const std::int64_t now = d_.now_ms();
        const std::int64_t before = flags_.last_f11_ms.exchange(now);
        if (now - before <= kF11DebounceMs) return false;
        const bool on = w.is_fullscreen() ? false : !flags_.fullscreen_on;
        set_fullscreen_mode(w, on);
        return true;
    }
    if (key == Key::Escape) w.eval_script("document.dispatchEvent(new Event('quivenly-escape'))");
    return false;
}

void Shell::set_fullscreen_mode(ShellWindowOps& w, bool on) {
    if (on) {
        flags_.fullscreen_on = true;
        flags_.window_special_state = true;
        w.set_decorations(false);
        w.set_fullscreen(true);
        return;
    }
    flags_.fullscreen_on = false;
    flags_.geometry_skip_count = 8;
    w.set_fullscreen(false);
    w.focus();
    w.set_decorations(true);
    w.focus();
}

// ---- close and exit ------------------------------------------------------

void Shell::on_moved_or_resized(ShellWindowOps& w) {
    if (flags_.geometry_tracking && w.label() == kMainLabel) record_main_geometry(w);
}

bool Shell::on_close_requested(ShellWindowOps& w) {
    const bool is_main = w.label() == kMainLabel;
    if (is_main) geometry_at_close(w);
    const bool main_in_tray = is_main && flags_.tray_enabled;
    // Another window's permission covers that window alone.
    const bool permitted = flags_.close_permitted || (!is_main && take_close_permit(w.label()));
    if (main_in_tray && !permitted) {
        w.hide();
        return false;
    }
    if (!main_in_tray && !permitted && flags_.main_shown) {
        w.emit("quivenly-close-request", "null");
        return false;
    }
    if (app().window_count() <= 1 && !main_in_tray) {
        log("window close requested (title bar, Alt+F4, or quit)");
        start_exit_watchdog();
        app().after(kExitDelayMs, [this] { app().exit(0); });
    }
    return true;
}

void Shell::on_destroyed(std::string_view label, std::size_t windows_left) {
    if (windows_left > 0) return;
    if (label == kMainLabel && flags_.tray_enabled) return;
    log("startup window destroyed");
    start_exit_watchdog();
    app().exit(0);
}

void Shell::start_exit_watchdog() {
    if (flags_.exit_watchdog_started.exchange(true)) return;
    if (d_.watchdog) {
        d_.watchdog();
        return;
    }
    // Detached: it ends the process.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        // Store writes replace whole files and session logs are flushed per
        // write, so ending here never leaves half a file behind.
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(0);
    }).detach();
}

// ---- tray, shortcut, start at login --------------------------------------

std::optional<std::string> Shell::build_tray(bool visible) {
    flags_.tray_enabled = visible;
    if (app().has_tray() || visible) return app().set_tray(visible);
    return std::nullopt;
}

void Shell::on_tray_menu(std::string_view id) {
    if (id == "show-quivenly") {
        focus_quick();
    } else if (id == "quit-quivenly") {
        app().exit(0);
    }
}

void Shell::focus_quick() {
    show_main_window("tray or hotkey");
    app().emit_all("focus-quick", "null");
}

std::string Shell::startup_note() {
    std::lock_guard lock(note_lock_);
    return note_;
}

void Shell::append_note(std::string_view text) {
    std::lock_guard lock(note_lock_);
    if (!note_.empty()) note_ += ' ';
    note_ += text;
}

void Shell::register_hotkeys(bool enabled) {
    app().unbind_hotkey();
    std::string note;
    if (enabled) {
        if (auto err = app().bind_hotkey()) {
            note = fmt::format("Could not register Ctrl+Alt+J ({}). On Wayland this is often blocked; use a desktop "
                               "shortcut to run quivenly instead.",
                               *err);
        }
    }
    std::lock_guard lock(note_lock_);
    note_ = std::move(note);
}

void Shell::set_start_at_login(bool enabled) {
    if (d_.login == nullptr) return;
    LoginItem& item = *d_.login;
    const auto on = item.is_enabled();
    std::optional<std::string> err;
    if (on) {
        if (*on == enabled) return;
        err = enabled ? item.enable() : item.disable();
    } else if (enabled) {
        err = item.enable();
    }
    if (err) append_note(fmt::format("Start at login could not be changed ({}).", *err));
}

// ---- page loads ----------------------------------------------------------

void Shell::on_page_load(std::string_view label, PageLoad event) {
    const bool is_main = label == kMainLabel;
    if (event == PageLoad::Started) {
        if (is_main) log("startup page load started");
        return;
    }
    if (is_main) log("startup page load finished");
    auto w = app().window(label);
    if (w) attach_key_handler(label);
    if (!is_main) {
        // A further window shows at once: its page drops its splash now.
        if (w) w->emit("splash-release", "null");
        return;
    }
    release_splash("page ready");
    // A page that loads again (a reload) needs the release again.
    if (w && flags_.main_shown) w->emit("splash-release", "null");
    if (w && d_.env("QUIVENLY_FRAME_LOG") == std::optional<std::string>("1")) w->eval_script("window.__QUIVENLY_FRAME_LOG=1");
}

// ---- window and application commands ------------------------------------

void Shell::quit_app() {
    flags_.close_permitted = true;
    start_exit_watchdog();
    app().exit(0);
}

void Shell::permit_window_close(std::string_view label) {
    if (label == kMainLabel) {
        flags_.close_permitted = true;
        return;
    }
    std::lock_guard lock(labels_lock_);
    close_permits_.emplace_back(label);
}

bool Shell::take_close_permit(std::string_view label) {
    std::lock_guard lock(labels_lock_);
    for (auto it = close_permits_.begin(); it != close_permits_.end(); ++it) {
        if (*it != label) continue;
        close_permits_.erase(it);
        return true;
    }
    return false;
}

bool Shell::splash_painted() {
    if (flags_.main_shown) {
        if (!flags_.first_paint_seen.exchange(true)) {
            log("startup first paint");
            app().emit_all("splash-release", "null");
        }
        if (flags_.main_shown && flags_.first_paint_seen) d_.bench_mark();
        return true;
    }
    if (!flags_.paint_before_show_logged.exchange(true)) log("startup paint signal before show");
    return false;
}

bool Shell::splash_released() {
    const bool shown = flags_.main_shown;
    log(fmt::format("startup splash_released query {}", shown ? "true" : "false"));
    return shown;
}

void Shell::force_minimize(std::string_view label) {
    auto w = app().window(label);
    if (!w) return;
    if (w->is_fullscreen()) w->set_fullscreen(false);
    log("minimize: calling the window's minimize");
    w->minimize();
    const bool done = w->is_minimized();
    log(fmt::format("minimize: is_minimized={}", done ? "true" : "false"));
    if (done) return;
    if (const auto id = w->native_id()) {
        log(fmt::format("minimize: XIconifyWindow top-level={:#x}", *id));
        w->native_minimize();
    } else {
        log("minimize: no X window, XIconifyWindow skipped");
    }
}

void Shell::focus_sign_in(std::string_view label) {
    auto w = app().window(label);
    if (!w) return;
    w->focus();
    w->focus_content();
}

// ---- process-wide helpers ------------------------------------------------

std::int64_t bench_elapsed_ms(const char* start_text, std::int64_t now_ms) {
    if (start_text == nullptr) return now_ms;
    const std::string_view s(start_text);
    std::uint64_t start = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), start);
    if (ec != std::errc{} || p != s.data() + s.size() || s.empty()) return now_ms;
    if (now_ms < 0 || start > static_cast<std::uint64_t>(now_ms)) return 0;
    return now_ms - static_cast<std::int64_t>(start);
}

void bench_launch_mark(std::atomic<bool>& reported) {
    if (std::getenv("QUIVEN_BENCH_LAUNCH") == nullptr) return;
    if (reported.exchange(true)) return;
    const auto ms = bench_elapsed_ms(std::getenv("QUIVEN_BENCH_LAUNCH_START"), wall_ms());
    std::printf("launch_ready_ms %lld\n", static_cast<long long>(ms));
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(0);
}

void startup_log(std::string_view text) {
    const std::string line = fmt::format("quivenly: {}\n", text);
    std::fwrite(line.data(), 1, line.size(), stderr);
    runtime::write_log_line(store::resolve_log_dir().path, text);
}


std::optional<std::filesystem::path> local_data_dir() {
    if (const char* v = std::getenv("LOCALAPPDATA"); v != nullptr && *v != '\0')
        return std::filesystem::path(v) / appcfg::kIdentifier;
    return xdg_dir("XDG_DATA_HOME", ".local/share") / appcfg::kIdentifier;
}

Shell::Deps default_deps(ShellApp& app) {
    Shell::Deps d;
    d.app = &app;
    d.frame_file = store::window_frame_path();
    d.local_data_dir = local_data_dir();
    static XdgAutostart autostart(XdgAutostart::default_file(), XdgAutostart::own_executable());
    d.login = &autostart;
    return d;
}

}  // namespace qv::shell
