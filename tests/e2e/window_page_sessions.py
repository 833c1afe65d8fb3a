"""Sessions never vanish from the real window under Xvfb: a page that loads
again (its page process killed) gets its tabs back, a tab moved to a window
of its own shows there and closing that window ends its session, the page's
own right-click menu stands in for the web view's, and a key a dialog or menu
takes (Escape) never reaches the device, and a question open when the page
died is asked again. Against devsim over Telnet and the test sshd."""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402
import window_xvfb  # noqa: E402
import window_page_terminal  # noqa: E402
from window_page_terminal import PageWindowCase  # noqa: E402


def descendants(pid):
    """Every process under `pid`, as (pid, command name)."""
    parent = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                stat = f.read()
            with open(f"/proc/{d}/comm") as f:
                comm = f.read().strip()
        except OSError:
            continue
        parent[int(d)] = (int(stat.rsplit(")", 1)[1].split()[1]), comm)
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        for child, (pp, comm) in parent.items():
            if pp == p:
                out.append((child, comm))
                todo.append(child)
    return out


class SessionsStayTests(PageWindowCase):
    def setUp(self):
        super().setUp()
        with socket.socket() as sock:
            sock.bind(("127.0.0.1", 0))
            self.api_port = sock.getsockname()[1]
        self.token = "t-" + os.urandom(8).hex()
        self.home.write_settings({"apiEnabled": True, "apiPort": self.api_port, "apiToken": self.token})

    def live_sessions(self):
        req = urllib.request.Request(f"http://127.0.0.1:{self.api_port}/v1/sessions",
                                     headers={"Authorization": "Bearer " + self.token})
        with urllib.request.urlopen(req, timeout=30) as r:
            return json.loads(r.read())

    def connect(self, dev):
        w = self.open_window()
        self.display.run("xdotool", "type", "--delay", "15", f"telnet://{dev.host}:{dev.port}")
        self.display.run("xdotool", "key", "Return")
        self.wait_screen("R1>")
        return w

    def type_line(self, text):
        self.display.run("xdotool", "type", "--delay", "25", text)
        self.display.run("xdotool", "key", "Return")

    def wait_journal(self, dev, line, count=1, timeout=10):
        end = time.monotonic() + timeout
        while dev.journal.lines().count(line) < count and time.monotonic() < end:
            time.sleep(0.1)
        self.assertEqual(dev.journal.lines().count(line), count, dev.journal.lines())

    def wait_count(self, text, n, timeout=20):
        end = time.monotonic() + timeout
        while self.window.count(text) < n and time.monotonic() < end:
            time.sleep(0.05)
        self.assertGreaterEqual(self.window.count(text), n, self.window.lines[-20:])

    def viewable_windows(self):
        """The X windows on show right under the root (menus are among them)."""
        out = set()
        for line in self.display.run("xwininfo", "-root", "-children").splitlines():
            line = line.strip()
            if not line.startswith("0x"):
                continue
            wid = line.split()[0]
            if "IsViewable" in self.display.run("xwininfo", "-id", wid):
                out.add(wid)
        return out

    def test_an_ended_tab_says_why_and_enter_connects_it_again(self):
        with peers.devsim("--mode", "ios") as dev:
            w = self.connect(dev)
            sid = self.live_sessions()[0]["id"]
            req = urllib.request.Request(f"http://127.0.0.1:{self.api_port}/v1/sessions/{sid}", method="DELETE",
                                         headers={"Authorization": "Bearer " + self.token})
            urllib.request.urlopen(req, timeout=30).close()
            seen = self.wait_screen("Press Enter to reconnect.]")
            self.assertEqual(self.live_sessions(), [])
            self.display.run("xdotool", "key", "Return")
            self.wait_screen("R1>", after=seen)
            self.assertEqual(len(self.live_sessions()), 1)
            self.type_line("show clock")
            self.wait_journal(dev, "show clock")
            # The Enter that reconnected was not typed into the new session.
            self.assertEqual(dev.journal.lines(), ["show clock"])

    def test_the_telnet_form_signs_in_with_its_user_and_password(self):
        with peers.devsim("--mode", "ios", "--login", "lab:s3cret") as dev:
            w = self.open_window()
            self.display.run("xdotool", "key", "ctrl+shift+n")
            w.wait_line("quivenly frontend: page dialog connect", 10)
            self.display.run("xdotool", "key", "t", "Tab")
            self.display.run("xdotool", "type", "--delay", "15", dev.host)
            self.display.run("xdotool", "key", "Tab", "ctrl+a")
            self.display.run("xdotool", "type", "--delay", "15", str(dev.port))
            self.display.run("xdotool", "key", "Tab")
            self.display.run("xdotool", "type", "--delay", "15", "lab")
            self.display.run("xdotool", "key", "Tab")
            self.display.run("xdotool", "type", "--delay", "15", "s3cret")
            self.display.run("xdotool", "key", "Return")
            self.wait_screen("R1>", 20)
            self.assertFalse(any("s3cret" in line for line in w.lines))

    def test_a_page_that_loads_again_gets_its_tab_and_the_close_still_asks(self):
        with peers.devsim("--mode", "ios") as dev:
            w = self.connect(dev)
            self.type_line("show clock")
            self.wait_screen("UTC Thu Jan 1 2026")
            before = len(self.screens())
            web = [p for p, comm in descendants(w.proc.pid) if comm.startswith("WebKitWebProces")]
            self.assertTrue(web, descendants(w.proc.pid))
            for pid in web:
                os.kill(pid, signal.SIGKILL)
            w.wait_line("page process of window main ended", 20)
            w.wait_line("quivenly frontend: page tabs back 1", 30)
            self.wait_count("quivenly frontend: page splash released", 2)
            # The tab shows what the session said before, from its replay.
            self.wait_screen("UTC Thu Jan 1 2026", after=before)
            self.assertEqual(len(self.live_sessions()), 1)
            self.display.run("xdotool", "windowactivate", "--sync", w.xid())
            time.sleep(0.5)
            self.type_line("show version")
            self.wait_journal(dev, "show version")
            # The session is open, so the close asks first.
            self.display.run("wmctrl", "-i", "-c", w.xid())
            w.wait_line("quivenly frontend: page dialog close", 10)
            self.assertIsNone(w.proc.poll())

    def test_a_question_open_when_the_page_dies_is_asked_again(self):
        try:
            srv_cm = peers.sshd("--devsim-args", "--mode ios --privileged")
            srv = srv_cm.__enter__()
        except peers.PeerUnavailable as e:
            self.skipTest(str(e))
        try:
            w = self.open_window()
            self.display.run("xdotool", "type", "--delay", "15", f"ssh://{srv.devsim_user}@{srv.host}:{srv.port}")
            self.display.run("xdotool", "key", "Return")
            w.wait_line("quivenly frontend: page dialog hostkey", 20)
            for pid, comm in descendants(w.proc.pid):
                if comm.startswith("WebKitWebProces"):
                    os.kill(pid, signal.SIGKILL)
            w.wait_line("page process of window main ended", 20)
            w.wait_line("page of window main shown 1 open question(s) again", 30)
            self.wait_count("quivenly frontend: page dialog hostkey", 2)
            self.display.run("xdotool", "windowactivate", "--sync", w.xid())
            time.sleep(0.5)
            # The question asked again is the one the connection waits on:
            # trusting it there signs in.
            self.display.run("xdotool", "key", "Return")
            w.wait_line("quivenly frontend: page dialog auth", 20)
            self.display.run("xdotool", "type", "--delay", "15", srv.password)
            self.display.run("xdotool", "key", "Return")
            self.wait_screen("R1#", 30)
            self.assertEqual(self.window.count("quivenly frontend: page dialog hostkey"), 2)
        finally:
            srv_cm.__exit__(None, None, None)

    def test_a_moved_tab_shows_in_its_window_and_closing_that_window_ends_it(self):
        with peers.devsim("--mode", "ios") as dev:
            w = self.connect(dev)
            main_xid = w.xid()
            self.display.run("xdotool", "key", "ctrl+shift+o")
            w.wait_line("quivenly frontend: page tabs back 1", 20)
            self.wait_count("quivenly frontend: page splash released", 2)
            end = time.monotonic() + 10
            ids = []
            while time.monotonic() < end:
                ids = [i for i in self.display.run("xdotool", "search", "--onlyvisible", "--name",
                                                   "Quivenly").split() if i != main_xid]
                if ids:
                    break
                time.sleep(0.1)
            self.assertTrue(ids)
            second = ids[-1]
            self.display.run("xdotool", "windowactivate", "--sync", second)
            time.sleep(0.5)
            self.type_line("show clock")
            self.wait_journal(dev, "show clock")
            # Its close asks about this window alone; Enter closes it and its
            # session, and the main window stays.
            self.display.run("wmctrl", "-i", "-c", second)
            w.wait_line("quivenly frontend: page dialog close-window", 10)
            self.display.run("xdotool", "key", "Return")
            dev.journal.wait_for("close", timeout=10)
            end = time.monotonic() + 10
            while self.live_sessions() and time.monotonic() < end:
                time.sleep(0.1)
            self.assertEqual(self.live_sessions(), [])
            self.assertIsNone(w.proc.poll())
            # Nothing open any more: the main window closes without asking.
            self.display.run("wmctrl", "-i", "-c", main_xid)
            self.assertEqual(w.wait_exit(10), 0)
            self.assertEqual(w.count("page dialog close"), 1)

    def test_escape_that_closes_a_dialog_menu_or_search_never_reaches_the_device(self):
        with peers.devsim("--mode", "ios") as dev:
            w = self.connect(dev)
            xid = w.xid()
            openers = [
                ("paste dialog", lambda: self.display.run("xdotool", "key", "ctrl+shift+v"), "page dialog paste"),
                ("menu", lambda: self.display.run("xdotool", "mousemove", "--window", xid, "500", "400",
                                                  "click", "3"), "page dialog menu"),
                ("search", lambda: self.display.run("xdotool", "key", "ctrl+shift+f"), None),
            ]
            for n, (name, opener, logged) in enumerate(openers, start=1):
                opener()
                if logged:
                    w.wait_line("quivenly frontend: " + logged, 10)
                time.sleep(0.3)
                self.display.run("xdotool", "key", "Escape")
                self.wait_count("quivenly frontend: page escape", n)
                time.sleep(0.3)
                self.type_line(f"show clock {n}")
                self.wait_journal(dev, f"show clock {n}")
                self.assertNotIn(b"\x1b", dev.journal.received(), name)

    def test_the_right_click_menu_is_the_pages_own(self):
        with peers.devsim("--mode", "ios") as dev:
            w = self.connect(dev)
            xid = w.xid()
            self.type_line("show clock")
            self.wait_screen("UTC Thu Jan 1 2026")
            before = self.viewable_windows()
            self.display.run("xdotool", "mousemove", "--window", xid, "500", "400", "click", "3")
            w.wait_line("quivenly frontend: page dialog menu", 10)
            time.sleep(0.5)
            # No menu window of the web view's own came up.
            self.assertEqual(self.viewable_windows() - before, set())
            # Select all, then Ctrl+Shift+C copies the screen to the clipboard.
            self.display.run("xdotool", "key", "Escape")
            time.sleep(0.3)
            self.display.run("xdotool", "mousemove", "--window", xid, "500", "400", "click", "3")
            self.wait_count("quivenly frontend: page dialog menu", 2)
            time.sleep(0.3)
            # Paste has the focus (Copy waits for a selection); one down is
            # Select all.
            self.display.run("xdotool", "key", "Down", "Return")
            time.sleep(0.3)
            self.display.run("xdotool", "key", "ctrl+shift+c")
            if shutil.which("xclip"):
                self.assertIn("R1>show clock", self.wait_selection("clipboard", "UTC Thu Jan 1 2026"))
            self.assertNotIn(b"\x1b", dev.journal.received())

    def wait_selection(self, which, text):
        """What the X selection `which` holds once it holds `text` (or after 10 s)."""
        end = time.monotonic() + 10
        got = ""
        while text not in got and time.monotonic() < end:
            got = self.display.run("xclip", "-o", "-selection", which)
            time.sleep(0.2)
        return got

    @unittest.skipUnless(shutil.which("xclip"), "xclip sets the primary selection")
    def test_a_selection_is_the_primary_and_a_middle_click_pastes_it_through_the_paste_rules(self):
        with peers.devsim("--mode", "ios") as dev:
            w = self.connect(dev)
            xid = w.xid()

            def primary(text):
                subprocess.run(["xclip", "-selection", "primary"], input=text.encode(), check=True, timeout=10,
                               env=dict(os.environ, DISPLAY=self.display.name))

            # One line goes as typing; Enter sends it.
            primary("show clock")
            self.display.run("xdotool", "mousemove", "--window", xid, "500", "400", "click", "2")
            time.sleep(0.5)
            self.display.run("xdotool", "key", "Return")
            self.wait_journal(dev, "show clock")
            self.wait_screen("UTC Thu Jan 1 2026")
            # Several lines open the paste dialog with them in its box.
            primary("show clock\nshow version\n")
            self.display.run("xdotool", "mousemove", "--window", xid, "500", "400", "click", "2")
            w.wait_line("quivenly frontend: page dialog paste", 10)
            time.sleep(0.3)
            self.display.run("xdotool", "key", "Escape")
            time.sleep(0.5)
            self.assertEqual(dev.journal.lines().count("show clock"), 1)
            self.assertNotIn("show version", dev.journal.lines())
            # Selecting the screen makes it the primary selection.
            self.display.run("xdotool", "mousemove", "--window", xid, "500", "400", "click", "3")
            self.wait_count("quivenly frontend: page dialog menu", 1)
            self.display.run("xdotool", "key", "Down", "Return")
            self.assertIn("UTC Thu Jan 1 2026", self.wait_selection("primary", "UTC Thu Jan 1 2026"))


SessionsStayTests.screenshot_text = window_page_terminal.PageTerminalTests.screenshot_text

if __name__ == "__main__":
    lacking = window_xvfb.missing_tools()
    if lacking:
        if os.environ.get("QUIVENLY_TEST_REQUIRE_PEERS") == "1":
            print("missing: " + ", ".join(lacking), file=sys.stderr)
            sys.exit(1)
        print("SKIP: the window tests need " + ", ".join(lacking), file=sys.stderr)
        sys.exit(77)
    unittest.main()
