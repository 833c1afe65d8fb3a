// The window shell's decisions on a desktop of fakes: splash release, the
// safety timer, first paint, F11 and Escape, geometry, close and exit, the
// tray, the shortcut note and start at login.
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_shell.hpp"
#include "records/json_fields.hpp"

namespace qv::shell {
namespace {

using test::FakeWindow;
using test::Rig;
using ::testing::ElementsAre;

std::filesystem::path temp_dir() {
    char d[] = "/tmp/qv-shell-XXXXXX";
    return ::mkdtemp(d);
}

TEST(Splash, SafetyTimerShowsAPageThatNeverLoadsThenPageReadyIsSkipped) {
    Rig r;
    r.shell->on_app_ready();
    EXPECT_THAT(r.log, ElementsAre("startup app ready"));
    r.app.fire(2500);
    EXPECT_THAT(r.log, ElementsAre("startup app ready", "startup showing main window (startup safety)",
                                   "startup paint timeout"));
    EXPECT_THAT(r.err, ElementsAre("quivenly: main window was not mapped (startup safety); showing it\n"));
    EXPECT_TRUE(r.app.main().visible);
    EXPECT_EQ(r.app.main().title, "Quivenly\u2122 1.4.3");
    EXPECT_THAT(r.app.events, ElementsAre("splash-release", "splash-release"));
    EXPECT_EQ(r.bench_marks, 1);

    r.shell->on_page_load("main", PageLoad::Finished);
    EXPECT_EQ(r.log.back(), "startup show skipped (page ready)");
    EXPECT_EQ(r.app.events.size(), 2u);
}

TEST(Splash, EveryPageThatLoadsIsReleasedOnceTheMainWindowShows) {
    Rig r;
    r.app.windows["w0"] = std::make_shared<FakeWindow>("w0");
    r.shell->on_page_load("main", PageLoad::Finished);
    // The main page loads again (a reload, a page process that died) and a
    // further window's page loads: each is told its splash may go.
    r.shell->on_page_load("main", PageLoad::Finished);
    r.shell->on_page_load("w0", PageLoad::Finished);
    EXPECT_THAT(r.app.main().events, ElementsAre("splash-release", "splash-release"));
    EXPECT_THAT(r.app.windows["w0"]->events, ElementsAre("splash-release"));
}

TEST(Splash, PageReadyThenFirstPaintMarksTheLaunchOnce) {
    Rig r;
    r.shell->on_page_load("main", PageLoad::Started);
    EXPECT_FALSE(r.shell->splash_painted());  // before the window shows
    EXPECT_FALSE(r.shell->splash_painted());
    r.shell->on_page_load("main", PageLoad::Finished);
    EXPECT_TRUE(r.shell->splash_painted());
    EXPECT_TRUE(r.shell->splash_painted());
    EXPECT_THAT(r.log, ElementsAre("startup page load started", "startup paint signal before show",
                                   "startup page load finished", "startup showing main window (page ready)",
                                   "startup first paint"));
    // One release when shown, one on the first paint; none before the show.
    EXPECT_THAT(r.app.events, ElementsAre("splash-release", "splash-release"));
    EXPECT_GE(r.bench_marks, 1);
    EXPECT_TRUE(r.shell->splash_released());
    EXPECT_EQ(r.log.back(), "startup splash_released query true");
}

TEST(Splash, BenchElapsedFromTheStartText) {
    EXPECT_EQ(bench_elapsed_ms("1000", 1750), 750);
    EXPECT_EQ(bench_elapsed_ms("2000", 1750), 0);   // a start later than now
    EXPECT_EQ(bench_elapsed_ms("12x", 1750), 1750);  // unparsable: the time itself
    EXPECT_EQ(bench_elapsed_ms("", 1750), 1750);
    EXPECT_EQ(bench_elapsed_ms(nullptr, 1750), 1750);
}

TEST(Splash, FrameLogOnlyForExactlyOne) {
    for (const auto& [value, wanted] : std::vector<std::pair<std::string, bool>>{{"1", true}, {"true", false}}) {
        Rig r;
        r.env["QUIVENLY_FRAME_LOG"] = value;
        r.shell->on_page_load("main", PageLoad::Finished);
        EXPECT_EQ(r.app.main().scripts.size(), wanted ? 1u : 0u) << value;
    }
}

TEST(Splash, ShowWithoutMainWindowSaysSo) {
    Rig r;
    r.app.windows.clear();
    r.shell->show_main_window("tray or hotkey");
    EXPECT_THAT(r.err, ElementsAre("quivenly: no main window (tray or hotkey)\n"));
}

TEST(Keys, F11TogglesOncePerPressOutsideTheDebounce) {
    Rig r;
    auto& w = r.app.main();
    r.shell->attach_key_handler("main");
    EXPECT_TRUE(r.shell->on_key(w, Key::F11, true));
    EXPECT_TRUE(w.fullscreen);
    r.now += 100;  // second press within 250 ms: ignored, stamp moves on
    EXPECT_FALSE(r.shell->on_key(w, Key::F11, true));
    r.now += 240;
    EXPECT_FALSE(r.shell->on_key(w, Key::F11, true));
    r.now += 300;
    EXPECT_TRUE(r.shell->on_key(w, Key::F11, true));
    EXPECT_FALSE(w.fullscreen);
    EXPECT_EQ(r.shell->flags().geometry_skip_count.load(), 8u);
    r.now += 300;
    EXPECT_FALSE(r.shell->on_key(w, Key::F11, false));  // an auto-repeat
    EXPECT_THAT(w.calls, ElementsAre("no-decorations", "fullscreen", "unfullscreen", "focus", "decorations", "focus"));
}

TEST(Keys, EscapeReachesThePageAndIsNotHandled) {
    Rig r;
    auto& w = r.app.main();
    EXPECT_FALSE(r.shell->on_key(w, Key::Escape, true));
    EXPECT_TRUE(w.scripts.empty());  // no handler attached yet
    r.shell->attach_key_handler("main");
    r.shell->attach_key_handler("main");
    EXPECT_FALSE(r.shell->on_key(w, Key::Escape, true));
    EXPECT_THAT(w.scripts, ElementsAre("document.dispatchEvent(new Event('quivenly-escape'))"));
}

std::optional<WindowFrame> read_frame(const std::filesystem::path& p) {
    std::ifstream in(p);
    if (!in) return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    auto f = json::from_text<WindowFrame>(s.str());
    if (!f) return std::nullopt;
    return *f;
}

TEST(Geometry, MovesAreSavedAfterTheSkipsAndSmallFramesNever) {
    const auto dir = temp_dir();
    Rig r(dir / "cfg" / "window-frame.json");
    auto& w = r.app.main();
    w.visible = true;
    r.shell->on_moved_or_resized(w);  // before tracking: nothing
    EXPECT_FALSE(read_frame(dir / "cfg" / "window-frame.json"));
    r.shell->restore_window_frame(std::nullopt);
    w.geom = Geometry{-1920, 40, 1300, 830};
    r.shell->on_moved_or_resized(w);
    EXPECT_EQ(read_frame(dir / "cfg" / "window-frame.json"), (WindowFrame{-1920, 40, 1300, 830, false}));

    w.maximized = true;
    r.shell->on_moved_or_resized(w);
    w.maximized = false;
    w.geom = Geometry{0, 0, 900, 600};
    r.shell->on_moved_or_resized(w);  // two transitional events after leaving maximised
    r.shell->on_moved_or_resized(w);
    EXPECT_EQ(read_frame(dir / "cfg" / "window-frame.json")->width, 1300u);
    r.shell->on_moved_or_resized(w);
    EXPECT_EQ(read_frame(dir / "cfg" / "window-frame.json")->width, 900u);

    w.geom = Geometry{5, 5, 150, 150};  // a minimised window's size
    r.shell->on_moved_or_resized(w);
    EXPECT_EQ(read_frame(dir / "cfg" / "window-frame.json")->width, 900u);

    // Hidden (closed to the tray), it reports no place on the screen: its
    // moves and a close keep the last frame it had.
    w.visible = false;
    w.geom = Geometry{0, 0, 1400, 900};
    r.shell->on_moved_or_resized(w);
    r.shell->on_close_requested(w);
    EXPECT_EQ(read_frame(dir / "cfg" / "window-frame.json"), (WindowFrame{0, 0, 900, 600, false}));
    std::filesystem::remove_all(dir);
}

TEST(Geometry, RestoreAppliesTheFileAsItIsAndTurnsTrackingOn) {
    const auto dir = temp_dir();
    const auto file = dir / "window-frame.json";
    Rig r(file);
    std::ofstream(file) << R"({"x":30,"y":40,"width":150,"height":150,"maximized":true})";
    r.shell->release_splash("page ready");
    EXPECT_FALSE(r.shell->flags().geometry_tracking);
    r.app.fire(800);
    EXPECT_TRUE(r.shell->flags().geometry_tracking);
    auto& w = r.app.main();
    EXPECT_EQ(w.geom->width, 150);
    EXPECT_EQ(w.geom->x, 30);
    EXPECT_TRUE(w.maximized);
    EXPECT_EQ(r.shell->last_normal_frame(), (WindowFrame{30, 40, 150, 150, false}));

    Rig bad(file);
    std::ofstream(file) << R"({"x":1,"y":2,"width":900,"height":700} trailing)";
    bad.shell->restore_window_geometry();
    EXPECT_EQ(bad.app.main().geom->width, 1280);
    EXPECT_TRUE(bad.shell->flags().geometry_tracking);
    std::filesystem::remove_all(dir);
}

TEST(Geometry, CloseOfAMaximisedWindowSavesTheLastNormalFrame) {
    const auto dir = temp_dir();
    const auto file = dir / "window-frame.json";
    Rig r(file);
    auto& w = r.app.main();
    w.visible = true;
    r.shell->restore_window_frame(std::nullopt);
    w.geom = Geometry{100, 100, 1000, 700};
    r.shell->on_moved_or_resized(w);
    w.maximized = true;
    w.geom = Geometry{0, 0, 1920, 1080};
    r.shell->on_close_requested(w);
    EXPECT_EQ(read_frame(file), (WindowFrame{100, 100, 1000, 700, false}));

    Rig unread(file);
    unread.app.main().geom.reset();
    unread.shell->on_close_requested(unread.app.main());
    EXPECT_EQ(read_frame(file), (WindowFrame{0, 0, 1280, 820, false}));
    std::filesystem::remove_all(dir);
}

TEST(Windows, FurtherWindowsCascadeAndRepeatAfterEight) {
    Rig r;
    const auto w4 = r.shell->further_window("w4", 4);
    const auto w12 = r.shell->further_window("w12", 12);
    EXPECT_EQ(w4.x, 64 + 28 * 4);
    EXPECT_EQ(w4.y, 48 + 28 * 4);
    EXPECT_EQ(w12.x, w4.x);
    EXPECT_EQ(w12.y, w4.y);
    EXPECT_EQ(w4.width, 1180);
    EXPECT_EQ(w4.height, 760);
    EXPECT_EQ(w4.min_width, 780);
    EXPECT_EQ(w4.min_height, 520);
    EXPECT_EQ(w4.title, "Quivenly\u2122 1.4.3");
}

TEST(Close, TrayOffAsksThePageOnceThenClosesAndExits) {
    Rig r;
    auto& w = r.app.main();
    // Before the window was ever shown, a close is not intercepted.
    Rig early;
    EXPECT_TRUE(early.shell->on_close_requested(early.app.main()));

    r.shell->release_splash("page ready");
    EXPECT_FALSE(r.shell->on_close_requested(w));
    EXPECT_THAT(w.events, ElementsAre("quivenly-close-request"));
    EXPECT_TRUE(r.app.exits.empty());

    r.shell->permit_window_close();
    EXPECT_TRUE(r.shell->on_close_requested(w));
    EXPECT_EQ(r.log.back(), "window close requested (title bar, Alt+F4, or quit)");
    EXPECT_EQ(r.watchdogs, 1);
    EXPECT_TRUE(r.app.exits.empty());
    r.app.fire(200);
    EXPECT_THAT(r.app.exits, ElementsAre(0));
    r.shell->on_destroyed("main", 0);
    EXPECT_EQ(r.watchdogs, 1);  // the watchdog starts once
}

TEST(Close, TrayOnHidesMainAndKeepsRunning) {
    Rig r;
    auto& w = r.app.main();
    ASSERT_FALSE(r.shell->build_tray(true));
    r.shell->release_splash("page ready");
    EXPECT_FALSE(r.shell->on_close_requested(w));
    EXPECT_FALSE(w.visible);
    EXPECT_TRUE(w.events.empty());
    r.shell->permit_window_close();
    EXPECT_TRUE(r.shell->on_close_requested(w));
    r.shell->on_destroyed("main", 0);
    EXPECT_TRUE(r.app.exits.empty());
    EXPECT_EQ(r.watchdogs, 0);
}

TEST(Close, AFurtherWindowClosingNeverExits) {
    Rig r;
    r.app.windows["w0"] = std::make_shared<FakeWindow>("w0");
    r.shell->release_splash("page ready");
    r.shell->permit_window_close();
    EXPECT_TRUE(r.shell->on_close_requested(*r.app.windows["w0"]));
    r.app.windows.erase("w0");
    r.shell->on_destroyed("w0", 1);
    EXPECT_TRUE(r.app.timers.size() == 1);  // only the geometry restore of the release
    EXPECT_TRUE(r.app.exits.empty());
}

TEST(Close, AFurtherWindowsPermitCoversThatWindowOnce) {
    Rig r;
    auto& main = r.app.main();
    r.app.windows["w0"] = std::make_shared<FakeWindow>("w0");
    auto& w0 = *r.app.windows["w0"];
    r.shell->release_splash("page ready");
    r.shell->permit_window_close("w0");
    // The main window and a second close of w0 still ask their pages.
    EXPECT_FALSE(r.shell->on_close_requested(main));
    EXPECT_TRUE(r.shell->on_close_requested(w0));
    EXPECT_FALSE(r.shell->on_close_requested(w0));
    EXPECT_THAT(main.events, ElementsAre("quivenly-close-request"));
    EXPECT_THAT(w0.events, ElementsAre("quivenly-close-request"));
}

TEST(Close, QuitAppPermitsWatchesAndExits) {
    Rig r;
    r.shell->quit_app();
    EXPECT_TRUE(r.shell->flags().close_permitted);
    EXPECT_EQ(r.watchdogs, 1);
    EXPECT_THAT(r.app.exits, ElementsAre(0));
}

TEST(Tray, MenuShowsOrQuitsAndFocusQuickReachesEveryPage) {
    Rig r;
    r.shell->on_tray_menu("show-quivenly");
    EXPECT_TRUE(r.app.main().visible);
    EXPECT_THAT(r.app.events, ElementsAre("focus-quick"));
    r.shell->on_tray_menu("other");
    EXPECT_TRUE(r.app.exits.empty());
    r.shell->on_tray_menu("quit-quivenly");
    EXPECT_THAT(r.app.exits, ElementsAre(0));
    EXPECT_FALSE(r.shell->flags().close_permitted);
    EXPECT_EQ(r.watchdogs, 0);

    Rig off;
    EXPECT_FALSE(off.shell->build_tray(false));
    EXPECT_FALSE(off.app.tray.has_value());  // nothing made for a hidden tray
    off.app.tray_error = "no tray host";
    EXPECT_EQ(off.shell->build_tray(true), std::optional<std::string>("no tray host"));
}

TEST(Note, ShortcutFailureIsReplacedByALaterSuccess) {
    Rig r;
    r.app.hotkey_error = "the key is taken by another program";
    r.shell->register_hotkeys(true);
    EXPECT_EQ(r.shell->hotkey_note(),
              "Could not register Ctrl+Alt+J (the key is taken by another program). On Wayland this is often "
              "blocked; use a desktop shortcut to run quivenly instead.");
    r.app.hotkey_error.reset();
    r.shell->register_hotkeys(true);
    EXPECT_EQ(r.shell->hotkey_note(), "");
    r.shell->append_note("Tray: no tray host");
    r.shell->append_note("Start at login could not be changed (x).");
    EXPECT_EQ(r.shell->hotkey_note(), "Tray: no tray host Start at login could not be changed (x).");
    r.shell->register_hotkeys(false);
    EXPECT_EQ(r.shell->hotkey_note(), "");
    EXPECT_EQ(r.app.unbinds, 3);
}

struct FakeLogin final : LoginItem {
    std::optional<bool> on = false;
    std::optional<std::string> fail;
    std::vector<std::string> calls;
    std::optional<bool> is_enabled() override { return on; }
    std::optional<std::string> enable() override {
        calls.push_back("enable");
        return fail;
    }
    std::optional<std::string> disable() override {
        calls.push_back("disable");
        return fail;
    }
};

TEST(Note, StartAtLoginChangesOnlyWhatDiffers) {
    FakeLogin login;
    Rig r({}, &login);
    r.shell->set_start_at_login(false);
    EXPECT_TRUE(login.calls.empty());
    r.shell->set_start_at_login(true);
    EXPECT_THAT(login.calls, ElementsAre("enable"));
    login.on.reset();  // the question fails: only enabling is tried
    r.shell->set_start_at_login(false);
    EXPECT_THAT(login.calls, ElementsAre("enable"));
    login.fail = "read-only folder";
    r.shell->set_start_at_login(true);
    EXPECT_EQ(r.shell->hotkey_note(), "Start at login could not be changed (read-only folder).");
}

TEST(Commands, ForceMinimizeFallsBackToTheWindowSystem) {
    Rig r;
    auto& w = r.app.main();
    w.fullscreen = true;
    w.minimize_works = false;
    r.shell->force_minimize("main");
    EXPECT_THAT(w.calls, ElementsAre("unfullscreen", "minimize", "native_minimize"));
    EXPECT_THAT(r.log, ElementsAre("minimize: calling the window's minimize", "minimize: is_minimized=false",
                                   "minimize: XIconifyWindow top-level=0x400007"));
    w.xid.reset();
    r.log.clear();
    r.shell->force_minimize("main");
    EXPECT_EQ(r.log.back(), "minimize: no X window, XIconifyWindow skipped");
}

}  // namespace
}  // namespace qv::shell
