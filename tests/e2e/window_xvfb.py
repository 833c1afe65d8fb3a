"""The desktop window under Xvfb with openbox: the launch benchmark and the
start-up log, size, title and minimum, F11, Escape and Ctrl+Alt+J, the
frame kept across runs, close with and without the tray, a second launch,
start at login, a page that never loads, and what the program's scheme
serves under the page's policy."""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

BIN = os.environ.get("QUIVENLY_BIN", "quivenly")
TOOLS = ("Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "wmctrl", "dbus-daemon")
TITLE = "Quivenly\u2122 1.4.3"


def missing_tools():
    return [t for t in TOOLS if shutil.which(t) is None]


def start_bus():
    """A private session bus, so nothing the window starts autolaunches one
    that outlives the test."""
    r, w = os.pipe()
    proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", f"--print-address={w}"], pass_fds=(w,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    address = b""
    while not address.endswith(b"\n"):
        chunk = os.read(r, 256)
        if not chunk:
            raise RuntimeError("dbus-daemon did not start")
        address += chunk
    os.close(r)
    return proc, address.decode().strip()


class Display:
    """One Xvfb with openbox on a display number Xvfb picks itself, and a
    session bus of its own."""

    def __init__(self):
        self.bus, self.bus_address = start_bus()
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                                     pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(r)
        self.name = ":" + number.decode().strip()
        self.wm = subprocess.Popen(["openbox"], env=dict(os.environ, DISPLAY=self.name,
                                                          DBUS_SESSION_BUS_ADDRESS=self.bus_address),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)

    def run(self, *argv):
        return subprocess.run(argv, env=dict(os.environ, DISPLAY=self.name), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=10, check=False).stdout.decode()

    def close(self):
        for p in (self.wm, self.xvfb, self.bus):
            p.terminate()
            p.wait()


class Home:
    """The folders one user's window uses, all temporary."""

    def __init__(self, settings=None):
        self.dir = tempfile.mkdtemp(prefix="qv-window-")
        self.run_dir = os.path.join(self.dir, "run")
        os.mkdir(self.run_dir, 0o700)
        self.config_home = os.path.join(self.dir, "config")
        self.qv_config = os.path.join(self.dir, "qv")
        os.makedirs(self.qv_config)
        if settings is not None:
            self.write_settings(settings)

    def write_settings(self, settings):
        with open(os.path.join(self.qv_config, "settings.json"), "w") as f:
            json.dump(settings, f)

    def env(self, display):
        return dict(os.environ, DISPLAY=display.name, DBUS_SESSION_BUS_ADDRESS=display.bus_address, HOME=self.dir, XDG_RUNTIME_DIR=self.run_dir,
                    XDG_CONFIG_HOME=self.config_home, XDG_DATA_HOME=os.path.join(self.dir, "data"),
                    QUIVENLY_CONFIG_DIR=self.qv_config, QUIVENLY_LOG_DIR=os.path.join(self.dir, "logs"),
                    NO_AT_BRIDGE="1")

    def frame_file(self):
        return os.path.join(self.config_home, "com.quivenly.terminal", "window-frame.json")

    def autostart_file(self):
        return os.path.join(self.config_home, "autostart", "com.quivenly.terminal.desktop")

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class Window:
    """A running window with its standard error read line by line."""

    def __init__(self, display, home, args=()):
        self.display = display
        argv = [BIN, *args]
        self.proc = subprocess.Popen(argv, env=home.env(display), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, start_new_session=True)
        self.lines = []
        self.times = []  # when each line arrived (time.monotonic)
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stderr:
            with self.cond:
                self.lines.append(raw.decode(errors="replace").rstrip("\n"))
                self.times.append(time.monotonic())
                self.cond.notify_all()

    def wait_line(self, text, timeout=10):
        end = time.monotonic() + timeout
        with self.cond:
            while not any(text in line for line in self.lines):
                left = end - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no line {text!r} within {timeout} s; got {self.lines}")
                self.cond.wait(left)

    def count(self, text):
        with self.cond:
            return sum(1 for line in self.lines if text in line)

    def xid(self):
        for _ in range(100):
            ids = self.display.run("xdotool", "search", "--onlyvisible", "--name", "Quivenly").split()
            if ids:
                return ids[-1]
            time.sleep(0.05)
        raise AssertionError("the window never showed")

    def wait_exit(self, timeout):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"still running after {timeout} s; said {self.lines}") from None

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        self.reader.join(2)
        self.proc.stderr.close()


def wm_state(display, xid):
    return display.run("xprop", "-id", xid, "_NET_WM_STATE")


def fullscreen_after(display, xid, want, limit=5.0):
    """Whether the window is full screen once it has had time to become
    `want` (a loaded machine can take longer than a glance)."""
    end = time.monotonic() + limit
    while True:
        now = "_NET_WM_STATE_FULLSCREEN" in wm_state(display, xid)
        if now == want or time.monotonic() >= end:
            return now
        time.sleep(0.1)


def geometry(display, xid):
    out = display.run("xwininfo", "-id", xid)
    vals = {}
    for line in out.splitlines():
        line = line.strip()
        for key in ("Width:", "Height:", "Map State:", "Absolute upper-left X:", "Absolute upper-left Y:"):
            if line.startswith(key):
                vals[key.rstrip(":")] = line.split(":", 1)[1].strip()
    return vals


def listening_inode(port):
    """The inode of the socket listening on 127.0.0.1:port."""
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if fields[1] == f"0100007F:{port:04X}" and fields[3] == "0A":
                return fields[9]
    return None


def session_pids(sid):
    """Every process in session `sid` (the window and what it started)."""
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.getsid(int(entry)) == sid:
                    pids.append(int(entry))
            except OSError:
                pass
    return pids


def fd_targets(pid):
    out = {}
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                out[fd] = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                pass
    except OSError:
        pass
    return out


class WindowTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def setUp(self):
        self.home = Home()
        self.windows = []

    def tearDown(self):
        for w in self.windows:
            w.stop()
        self.home.remove()

    def launch(self, *args):
        w = Window(self.display, self.home, args)
        self.windows.append(w)
        return w

    def ready(self, *args):
        w = self.launch(*args)
        w.wait_line("quivenly: startup first paint")
        return w

    def test_bench_launch_reports_and_exits_with_the_start_up_lines_in_order(self):
        env = self.home.env(self.display)
        t0 = time.monotonic()
        r = subprocess.run([BIN, "--bench-launch"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=5)
        self.assertLess(time.monotonic() - t0, 5)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        out = r.stdout.decode()
        self.assertRegex(out, r"^launch_ready_ms \d+\n$")
        err = r.stderr.decode().splitlines()
        order = ["quivenly: startup setup", "quivenly: startup app ready", "quivenly: startup page load started",
                 "quivenly: startup page load finished", "quivenly: startup showing main window (page ready)",
                 "quivenly: main window was not mapped (page ready); showing it", "quivenly: startup first paint"]
        self.assertEqual([line for line in err if line in order], order)
        # The page's policy stopped its inline script; the scheme typed the
        # module and gave nothing for a path that climbs out.
        self.assertIn("quivenly frontend: page inline script blocked", err)
        self.assertIn("quivenly frontend: page app.js type text/javascript", err)
        self.assertIn("quivenly frontend: page dotdot status 404 bytes 9", err)
        # A page call without this run's key reaches no command.
        self.assertIn("quivenly: page call without this run's key dropped (window main)", err)
        self.assertNotIn("quivenly frontend: page keyless call ran", err)
        with open(os.path.join(self.home.dir, "logs", "quivenly.log"), encoding="utf-8-sig") as f:
            log = f.read()
        self.assertIn("startup showing main window (page ready)", log)
        # The page's stored data lives in the local data folder: XDG_DATA_HOME,
        # or LOCALAPPDATA when that is set and not empty.
        self.assertTrue(os.path.isdir(os.path.join(self.home.dir, "data", "com.quivenly.terminal")))
        local = os.path.join(self.home.dir, "local")
        for value, where in (("", os.path.join(self.home.dir, "data")), (local, local)):
            r = subprocess.run([BIN, "--bench-launch"], env=dict(env, LOCALAPPDATA=value), stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=10)
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            self.assertTrue(os.path.isdir(os.path.join(where, "com.quivenly.terminal")), where)

    def test_size_title_minimum_and_keys(self):
        w = self.ready()
        xid = w.xid()
        g = geometry(self.display, xid)
        self.assertEqual((g["Width"], g["Height"]), ("1280", "820"))
        self.assertIn(TITLE, self.display.run("xprop", "-id", xid, "_NET_WM_NAME"))
        self.assertIn("minimum size: 780 by 520", self.display.run("xprop", "-id", xid, "WM_NORMAL_HINTS"))
        self.display.run("xdotool", "windowactivate", "--sync", xid)
        # Two presses within 250 ms toggle once.
        self.display.run("xdotool", "key", "--delay", "60", "F11", "F11")
        time.sleep(0.6)
        self.assertTrue(fullscreen_after(self.display, xid, True))
        self.display.run("xdotool", "key", "F11")
        self.assertFalse(fullscreen_after(self.display, xid, False))
        self.display.run("xdotool", "key", "Escape")
        w.wait_line("quivenly frontend: page escape", 5)
        self.display.run("xdotool", "key", "ctrl+alt+j")
        w.wait_line("quivenly frontend: page focus-quick", 5)

    def test_close_asks_the_page_then_exits_and_the_frame_comes_back(self):
        w = self.ready()
        xid = w.xid()
        time.sleep(0.9)  # the saved frame is applied 0.8 s after the show
        self.display.run("xdotool", "windowsize", "--sync", xid, "1000", "700")
        self.display.run("xdotool", "windowmove", "--sync", xid, "200", "150")
        time.sleep(0.3)
        before = geometry(self.display, xid)
        self.display.run("wmctrl", "-i", "-c", xid)
        # The page, with no session open, gives its leave and closes the
        # window again itself; the window waited for that leave.
        self.assertEqual(w.wait_exit(5), 0)
        lines = w.lines
        asked = lines.index("quivenly frontend: page close-request")
        left = lines.index("quivenly frontend: page permitted the close")
        self.assertLess(asked, left)
        self.assertEqual(w.count("page close-request"), 1)
        with open(self.home.frame_file()) as f:
            frame = json.load(f)
        self.assertEqual((frame["width"], frame["height"], frame["maximized"]), (1000, 700, False))

        again = self.ready()
        xid = again.xid()
        time.sleep(1.2)
        g = geometry(self.display, xid)
        self.assertEqual((g["Width"], g["Height"]), ("1000", "700"))
        self.assertEqual((g["Absolute upper-left X"], g["Absolute upper-left Y"]),
                         (before["Absolute upper-left X"], before["Absolute upper-left Y"]))

    def test_with_the_tray_a_close_hides_the_window_and_it_runs_on(self):
        self.home.write_settings({"minimizeToTray": True})
        w = self.ready()
        xid = w.xid()
        self.display.run("wmctrl", "-i", "-c", xid)
        # Polled: under load the hide can take longer than a fixed pause.
        deadline = time.monotonic() + 5
        while geometry(self.display, xid)["Map State"] != "IsUnMapped" and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertIsNone(w.proc.poll())
        self.assertEqual(geometry(self.display, xid)["Map State"], "IsUnMapped")
        self.assertEqual(w.count("page close-request"), 0)

    def test_with_the_tray_a_close_keeps_the_frame_and_the_window_comes_back_in_place(self):
        self.home.write_settings({"minimizeToTray": True})
        w = self.ready()
        xid = w.xid()
        time.sleep(0.9)  # the saved frame is applied 0.8 s after the show
        self.display.run("xdotool", "windowsize", "--sync", xid, "1000", "700")
        self.display.run("xdotool", "windowmove", "--sync", xid, "240", "180")
        time.sleep(0.4)
        before = geometry(self.display, xid)
        for _ in range(2):
            self.display.run("wmctrl", "-i", "-c", xid)
            deadline = time.monotonic() + 5
            while geometry(self.display, xid)["Map State"] != "IsUnMapped" and time.monotonic() < deadline:
                time.sleep(0.1)
            time.sleep(0.3)
            with open(self.home.frame_file()) as f:
                frame = json.load(f)
            self.assertEqual((frame["width"], frame["height"]), (1000, 700), frame)
            self.assertNotEqual((frame["x"], frame["y"]), (0, 0), frame)
            # A second launch brings it back where it was.
            subprocess.run([BIN], env=self.home.env(self.display), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=10)
            deadline = time.monotonic() + 5
            while geometry(self.display, xid)["Map State"] != "IsViewable" and time.monotonic() < deadline:
                time.sleep(0.1)
            time.sleep(0.5)
            g = geometry(self.display, xid)
            self.assertEqual((g["Absolute upper-left X"], g["Absolute upper-left Y"], g["Width"], g["Height"]),
                             (before["Absolute upper-left X"], before["Absolute upper-left Y"], "1000", "700"))

    def test_the_main_window_carries_the_program_icon_in_all_its_sizes(self):
        w = self.ready()
        main = w.xid()
        sizes = lambda xid: re.findall(r"Icon \((\d+) x (\d+)\)", self.display.run("xprop", "-id", xid, "_NET_WM_ICON"))
        got = sizes(main)
        self.assertGreaterEqual(len(got), 5, got)
        self.assertIn(("16", "16"), got)
        self.assertIn(("128", "128"), got)

    def test_a_second_launch_hands_over_and_ends(self):
        first = self.ready()
        t0 = time.monotonic()
        second = subprocess.run([BIN], env=self.home.env(self.display), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=10)
        self.assertEqual(second.returncode, 0, second.stderr.decode())
        self.assertLess(time.monotonic() - t0, 3)
        first.wait_line("quivenly frontend: page focus-quick", 5)
        titles = [line for line in self.display.run("wmctrl", "-l").splitlines() if "Quivenly" in line]
        self.assertEqual(len(titles), 1, titles)

    def ready_with_api(self):
        """A window whose settings turn the local API on, once the API answers;
        returns the window and the port."""
        import socket
        import urllib.request
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        self.home.write_settings({"apiEnabled": True, "apiToken": "window-test-token", "apiPort": port})
        w = self.ready()
        req = urllib.request.Request(f"http://127.0.0.1:{port}/v1/sessions",
                                     headers={"Authorization": "Bearer window-test-token"})
        for _ in range(50):
            try:
                with urllib.request.urlopen(req, timeout=2) as r:
                    self.assertEqual(r.status, 200)
                    break
            except OSError:
                time.sleep(0.1)
        else:
            self.fail("the local API never answered")
        return w, port

    def test_the_local_api_serves_while_the_settings_ask(self):
        self.ready_with_api()

    def test_no_child_of_the_window_holds_the_local_api_socket(self):
        w, port = self.ready_with_api()
        inode = listening_inode(port)
        self.assertIsNotNone(inode)
        target = f"socket:[{inode}]"
        children = [pid for pid in session_pids(w.proc.pid) if pid != w.proc.pid]
        self.assertTrue(children, "the web view started no helper process")
        for pid in children:
            self.assertNotIn(target, fd_targets(pid).values(), f"process {pid} holds the listener")
        # Nor would anything the window starts later: the descriptor is close-on-exec.
        for fd, link in fd_targets(w.proc.pid).items():
            if link == target:
                with open(f"/proc/{w.proc.pid}/fdinfo/{fd}") as f:
                    flags = int(next(line for line in f if line.startswith("flags:")).split()[1], 8)
                self.assertTrue(flags & 0o2000000, f"descriptor {fd} of the listener is inherited by children")

    def test_start_at_login_writes_and_removes_the_autostart_entry(self):
        self.home.write_settings({"startAtLogin": True})
        w = self.ready()
        with open(self.home.autostart_file()) as f:
            entry = f.read()
        self.assertIn("Exec=\"" + os.path.realpath(BIN) + "\"", entry)
        w.stop()
        self.home.write_settings({"startAtLogin": False})
        self.ready()
        self.assertFalse(os.path.exists(self.home.autostart_file()))

    def test_a_page_that_never_loads_is_shown_by_the_safety_timer(self):
        w = self.launch()
        # Hold the page's process as soon as it exists, so the page never loads.
        stopped = None
        end = time.monotonic() + 5
        while stopped is None and time.monotonic() < end:
            for pid in os.listdir("/proc"):
                if not pid.isdigit():
                    continue
                try:
                    with open(f"/proc/{pid}/stat") as f:
                        stat = f.read()
                except OSError:
                    continue
                comm = stat[stat.index("(") + 1:stat.rindex(")")]
                ppid = int(stat[stat.rindex(")") + 2:].split()[1])
                if comm.startswith("WebKitWebProces") and ppid == w.proc.pid:
                    os.kill(int(pid), signal.SIGSTOP)
                    stopped = int(pid)
                    break
            time.sleep(0.002)
        self.assertIsNotNone(stopped, "the page process never started")
        try:
            # Made at start, titled, and hidden until the page or the timer says so.
            hidden = ""
            for _ in range(100):
                hidden = self.display.run("xdotool", "search", "--name", "Quivenly").split()
                if hidden:
                    break
                time.sleep(0.02)
            self.assertTrue(hidden, "no window was made")
            if not w.count("startup showing main window"):
                self.assertTrue(all(geometry(self.display, x).get("Map State") != "IsViewable" for x in hidden))
            w.wait_line("quivenly: startup paint timeout", 6)
            if w.count("startup page load finished"):
                self.skipTest("the page loaded before its process could be held")
            self.assertEqual(w.count("quivenly: startup showing main window (startup safety)"), 1)
            xid = w.xid()
            self.assertEqual(geometry(self.display, xid)["Map State"], "IsViewable")
        finally:
            os.kill(stopped, signal.SIGCONT)


if __name__ == "__main__":
    lacking = missing_tools()
    if lacking:
        if os.environ.get("QUIVENLY_TEST_REQUIRE_PEERS") == "1":
            print("missing: " + ", ".join(lacking), file=sys.stderr)
            sys.exit(1)
        print("SKIP: the window tests need " + ", ".join(lacking), file=sys.stderr)
        sys.exit(77)
    unittest.main()
