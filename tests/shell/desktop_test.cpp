// The desktop side that runs without a display: the autostart entry, the
// single-instance socket, links and folders handed to a fake xdg-open, the
// window commands and the local API slot.
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_shell.hpp"
#include "shell/app_state.hpp"
#include "shell/autostart.hpp"
#include "shell/launcher.hpp"
#include "shell/single_instance.hpp"
#include "shell/window_commands.hpp"

extern char** environ;

namespace qv::shell {
namespace {

namespace fs = std::filesystem;

fs::path temp_dir() {
    char d[] = "/tmp/qv-desktop-XXXXXX";
    return ::mkdtemp(d);
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Autostart, OnWritesTheEntryOffRemovesIt) {
    const auto dir = temp_dir();
    const auto file = dir / "autostart" / "com.quivenly.terminal.desktop";
    XdgAutostart item(file, "/opt/Quivenly Apps/quivenly");
    EXPECT_EQ(item.is_enabled(), std::optional<bool>(false));
    ASSERT_FALSE(item.enable());
    const std::string text = read_all(file);
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=\"/opt/Quivenly Apps/quivenly\"\n"), std::string::npos);
    EXPECT_EQ(item.is_enabled(), std::optional<bool>(true));
    std::ofstream(file, std::ios::app) << "Hidden=true\n";
    EXPECT_EQ(item.is_enabled(), std::optional<bool>(false));
    ASSERT_FALSE(item.disable());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(item.disable());  // already gone is fine

    // Through the shell: on when asked, off again, each only once.
    test::Rig r({}, &item);
    r.shell->set_start_at_login(true);
    EXPECT_TRUE(fs::exists(file));
    r.shell->set_start_at_login(false);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(r.shell->hotkey_note(), "");
    fs::remove_all(dir);
}

TEST(SingleInstance, ALaterLaunchActivatesTheFirstAndEnds) {
    const auto base = temp_dir();
    const auto dir = base / "com.quivenly.terminal";
    std::atomic<int> activations{0};
    ASSERT_EQ(claim_single_instance(dir, [&] { ++activations; }), InstanceRole::Primary);
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(claim_single_instance(dir, [] {}), InstanceRole::Activated);
    EXPECT_EQ(claim_single_instance(dir, [] {}), InstanceRole::Activated);
    EXPECT_EQ(activations.load(), 2);

    // A message that is not an activation does nothing.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock = (dir / "instance.sock").string();
    std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    (void)::send(fd, "hello\n", 6, MSG_NOSIGNAL);
    char buf[8];
    EXPECT_EQ(::recv(fd, buf, sizeof buf, 0), 0);
    ::close(fd);
    EXPECT_EQ(activations.load(), 2);
    fs::remove_all(base);
}

TEST(SingleInstance, AFolderThatIsALinkIsNotUsed) {
    const auto base = temp_dir();
    fs::create_directory(base / "elsewhere");
    fs::create_directory_symlink(base / "elsewhere", base / "com.quivenly.terminal");
    std::string why;
    EXPECT_EQ(claim_single_instance(base / "com.quivenly.terminal", [] {}, &why), InstanceRole::Alone);
    EXPECT_NE(why.find("not a folder of this user"), std::string::npos);
    fs::remove_all(base);
}

// A fake xdg-open first on PATH that writes its arguments, one per line.
struct FakeOpener {
    fs::path dir = temp_dir();
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    std::string old_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    FakeOpener() {
        const auto script = dir / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" << (dir / "argv").string()
                              << "'\n";
        fs::permissions(script, fs::perms::owner_all);
        ::setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
        // No file manager on this bus: reveal falls back to the folder.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
    }
    ~FakeOpener() {
        ::setenv("PATH", old_path.c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", old_bus.c_str(), 1);
        fs::remove_all(dir);
    }
    // What it received, once it ran.
    std::string argv(bool expect_any = true) {
        for (int i = 0; i < 100 && expect_any && !fs::exists(dir / "argv"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!expect_any) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return read_all(dir / "argv");
    }
};

TEST(Launcher, AnOfficialLinkReachesTheOpenerAndAForeignOneNothing) {
    FakeOpener opener;
    EXPECT_EQ(open_link("https://evil.example/npcap"), std::optional<std::string>("That link is not an official download page."));
    EXPECT_EQ(open_link("https://npcap.com/ ; touch /tmp/x"),
              std::optional<std::string>("That link is not an official download page."));
    EXPECT_EQ(opener.argv(false), "");
    EXPECT_FALSE(open_link("https://www.wireshark.org/download.html#linux"));
    EXPECT_EQ(opener.argv(), "https://www.wireshark.org/download.html#linux\n");
}

TEST(Launcher, AFileIsShownInItsFolderNeverOpened) {
    FakeOpener opener;
    const auto files = temp_dir();
    const auto script = files / "run me.sh";
    std::ofstream(script) << "#!/bin/sh\n";
    EXPECT_FALSE(reveal_path(script.string()));
    EXPECT_EQ(opener.argv(), files.string() + "\n");
    EXPECT_EQ(reveal_path((files / "missing").string()),
              std::optional<std::string>((files / "missing").string() + " does not exist."));
    fs::remove_all(files);
}

// A private session bus with a stand-in file manager that writes the items
// it is asked to show.
struct FakeFileManager {
    fs::path dir = temp_dir();
    pid_t bus = -1, manager = -1;
    std::string old_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    bool ready = false;

    static pid_t spawn(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
        return pid;
    }

    FakeFileManager() {
        const std::string addr = "unix:path=" + (dir / "bus").string();
        bus = spawn({"dbus-daemon", "--session", "--nofork", "--address=" + addr});
        if (bus < 0) return;
        for (int i = 0; i < 100 && !fs::exists(dir / "bus"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::setenv("DBUS_SESSION_BUS_ADDRESS", addr.c_str(), 1);
        const auto script = dir / "fm.py";
        std::ofstream(script) << R"PY(import sys, dbus, dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib
DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
class FM(dbus.service.Object):
    @dbus.service.method("org.freedesktop.FileManager1", in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup):
        with open(sys.argv[1], "a") as f:
            for u in uris:
                f.write(str(u) + "\n")
name = dbus.service.BusName("org.freedesktop.FileManager1", bus)
FM(bus, "/org/freedesktop/FileManager1")
open(sys.argv[1] + ".ready", "w").close()
GLib.MainLoop().run()
)PY";
        manager = spawn({"/usr/bin/python3", script.string(), (dir / "shown").string()});
        for (int i = 0; i < 250 && !fs::exists(dir / "shown.ready"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ready = fs::exists(dir / "shown.ready");
    }
    ~FakeFileManager() {
        for (pid_t p : {manager, bus}) {
            if (p > 0) {
                ::kill(p, SIGTERM);
                ::waitpid(p, nullptr, 0);
            }
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", old_bus.c_str(), 1);
        fs::remove_all(dir);
    }
};

TEST(Launcher, AFileIsShownThroughTheFileManagerWhenThereIsOne) {
    FakeFileManager fm;
    if (!fm.ready) GTEST_SKIP() << "dbus-daemon or python3-dbus is not installed";
    FakeOpener opener;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (fm.dir / "bus").string()).c_str(), 1);
    const auto files = temp_dir();
    const auto log = files / "a b.log";
    std::ofstream(log) << "x\n";
    EXPECT_FALSE(reveal_path(log.string()));
    EXPECT_EQ(read_all(fm.dir / "shown"), "file://" + files.string() + "/a%20b.log\n");
    EXPECT_EQ(opener.argv(false), "");  // nothing opened
    fs::remove_all(files);
}

TEST(Launcher, WithoutAnOpenerTheLinkSaysWhy) {
    const std::string old = std::getenv("PATH");
    ::setenv("PATH", "/nonexistent", 1);
    const auto err = open_link("https://npcap.com/");
    ::setenv("PATH", old.c_str(), 1);
    EXPECT_EQ(err, std::optional<std::string>("Could not open the download page (No such file or directory)."));
}

TEST(WindowCommands, NewWindowsGetTheirBootOnce) {
    test::Rig r;
    AppState state;
    state.shell = r.shell.get();
    EXPECT_EQ(*open_window(state, json::Value{{"tab", 1}}), "w0");
    EXPECT_EQ(*open_window(state, json::Value("second")), "w1");
    EXPECT_EQ(r.app.created.size(), 2u);
    EXPECT_TRUE(r.shell->key_handler_attached("w1"));
    EXPECT_EQ(take_window_boot(state, "w0"), (json::Value{{"tab", 1}}));
    EXPECT_EQ(take_window_boot(state, "w0"), json::Value(nullptr));
    EXPECT_EQ(take_window_boot(state, "main"), json::Value(nullptr));

    r.app.refuse_windows = true;
    auto failed = open_window(state, json::Value(3));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "no more windows");
    EXPECT_EQ(take_window_boot(state, "w2"), json::Value(nullptr));
    EXPECT_EQ(take_window_boot(state, "w1"), json::Value("second"));
}

TEST(WindowCommands, TheDispatcherAnswersItsNamesOnly) {
    test::Rig r;
    AppState state;
    state.shell = r.shell.get();
    const app::PageCaller caller{"main", "main", "quivenly://localhost"};
    EXPECT_FALSE(answer_window_command(state, caller, "bootstrap", "{}"));
    auto painted = answer_window_command(state, caller, "splash_painted", "{}");
    ASSERT_TRUE(painted);
    EXPECT_TRUE(painted->ok);
    EXPECT_EQ(painted->body, "false");
    auto note = answer_window_command(state, caller, "hotkey_note", "{}");
    EXPECT_EQ(note->body, "\"\"");
    auto link = answer_window_command(state, caller, "open_link", R"({"url":"https://evil.example/"})");
    EXPECT_FALSE(link->ok);
    EXPECT_EQ(link->body, "That link is not an official download page.");
    auto permit = answer_window_command(state, caller, "permit_window_close", "{}");
    EXPECT_EQ(permit->body, "null");
    EXPECT_TRUE(r.shell->flags().close_permitted);
    auto opened = answer_window_command(state, caller, "open_window", R"({"boot":{"a":1}})");
    EXPECT_EQ(opened->body, "\"w0\"");
    auto boot = answer_window_command(state, {"w0", "w0", "quivenly://localhost"}, "take_window_boot", "{}");
    // A further window also learns its label and the sessions it shows.
    EXPECT_EQ(boot->body, R"({"a":1,"window":"w0","sessions":[]})");
}

TEST(WindowCommands, AMovedTabsSessionBelongsToItsNewWindowUntilThatCloses) {
    test::Rig r;
    AppState state;
    state.shell = r.shell.get();
    note_session_window(state, "main", "s1", R"({"id":"s1"})");
    note_session_window(state, "main", "s2", R"({"id":"s2"})");
    EXPECT_EQ(*open_window(state, json::Value{{"attach", {{"id", "s1"}}}}), "w0");
    EXPECT_EQ(session_window(state, "s1"), "w0");
    EXPECT_EQ(session_window(state, "s2"), "main");
    EXPECT_EQ(session_window(state, "s3"), "");
    // A window that could not be made leaves the session where it was.
    r.app.refuse_windows = true;
    ASSERT_FALSE(open_window(state, json::Value{{"attach", {{"id", "s2"}}}}).ok());
    EXPECT_EQ(session_window(state, "s2"), "main");
    EXPECT_EQ(release_window_sessions(state, "w0"), std::vector<std::string>{"s1"});
    EXPECT_EQ(session_window(state, "s1"), "");
    EXPECT_TRUE(release_window_sessions(state, "w0").empty());
}

TEST(LocalApi, FollowsTheSettingsWithOneRetryForATakenPort) {
    AppState state;
    int binds = 0;
    std::vector<std::optional<std::string>> answers;  // none: bind works
    state.bind_api = [&](std::uint16_t port, const std::string& token) -> Result<LocalApiHandle> {
        const std::size_t i = static_cast<std::size_t>(binds++);
        if (i < answers.size() && answers[i]) return make_error(*answers[i]);
        LocalApiHandle h;
        h.port = port;
        h.token = token;
        return h;
    };
    Settings s;
    s.apiEnabled = false;
    EXPECT_EQ(start_local_api(state, s), "");
    s.apiEnabled = true;
    EXPECT_EQ(start_local_api(state, s), "The local API needs a token. Turn it on again so Quivenly can create one.");
    s.apiToken = "tok";
    s.apiPort = 47999;
    EXPECT_EQ(start_local_api(state, s), "Local API listening on 127.0.0.1:47999.");
    EXPECT_EQ(start_local_api(state, s), "Local API listening on 127.0.0.1:47999.");
    EXPECT_EQ(binds, 1);
    s.apiEnabled = false;
    EXPECT_EQ(start_local_api(state, s), "Local API stopped.");

    s.apiEnabled = true;
    answers.assign(4, std::string("Address already in use"));
    binds = 0;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(start_local_api(state, s), "Could not listen on 127.0.0.1:47999 (Address already in use).");
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));
    EXPECT_EQ(binds, 2);
    EXPECT_FALSE(state.api.has_value());

    answers = {std::string("Address already in use"), std::nullopt};
    binds = 0;
    EXPECT_EQ(start_local_api(state, s), "Local API listening on 127.0.0.1:47999.");
    EXPECT_EQ(binds, 2);
}

}  // namespace
}  // namespace qv::shell
