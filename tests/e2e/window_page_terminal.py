"""The program's own page in the real window under Xvfb: it boots, the
quick-connect box takes an address typed with xdotool, the session opens in
a terminal tab against devsim on loopback (over Telnet, and over SSH through
the test sshd with the host-key and password dialogs answered from the
keyboard), a command typed into the terminal reaches the device, and the
device's answer is on the terminal's screen (read back through the page's
frame log)."""
import json
import os
import shutil
import signal
import tempfile
import socket
import subprocess
import sys
import threading
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402
import window_xvfb  # noqa: E402

FRAME = "quivenly frontend: page frame "


class FrameHome(window_xvfb.Home):
    def env(self, display):
        return dict(super().env(display), QUIVENLY_FRAME_LOG="1")


class PageWindowCase(unittest.TestCase):
    """One display for the class, a fresh home and window per test, and the
    page's screen as its frame log tells it."""

    @classmethod
    def setUpClass(cls):
        cls.display = window_xvfb.Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def setUp(self):
        self.home = FrameHome()
        self.window = None

    def tearDown(self):
        if self.window:
            self.window.stop()
        self.home.remove()

    def open_window(self):
        """Starts the window, waits for its first paint and gives it the
        keyboard."""
        w = self.window = window_xvfb.Window(self.display, self.home)
        w.wait_line("quivenly: startup first paint", 20)
        self.display.run("xdotool", "windowactivate", "--sync", w.xid())
        time.sleep(0.3)
        return w

    def quick_connect(self, target):
        """Types `target` into the quick-connect bar and presses Enter."""
        self.display.run("xdotool", "type", "--delay", "15", target)
        self.display.run("xdotool", "key", "Return")

    def sign_in_over_ssh(self, target, password):
        """Quick-connects to `target`, trusts its host key with Enter (the
        dialog's main button) and answers the password in the sign-in dialog."""
        self.quick_connect(target)
        self.window.wait_line("quivenly frontend: page dialog hostkey", 20)
        self.display.run("xdotool", "key", "Return")
        self.window.wait_line("quivenly frontend: page dialog auth", 20)
        self.display.run("xdotool", "type", "--delay", "15", password)
        self.display.run("xdotool", "key", "Return")

    def screens(self):
        """Each frame's last rows, as the page logged them."""
        with self.window.cond:
            lines = [line for line in self.window.lines if FRAME in line]
        out = []
        for line in lines:
            rows = line.split(" rows=", 1)[1]
            out.append(json.loads(rows))
        return out

    def wait_screen(self, text, timeout=15, after=0):
        """Waits for a frame, from the `after`-th on, that shows `text`; returns
        how many frames there were then."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            screens = self.screens()
            if any(text in s for s in screens[after:]):
                return len(screens)
            time.sleep(0.1)
        self.fail(f"{text!r} never on the screen; frames: {self.screens()[-5:]}; log: {self.window.lines[-20:]}")


def resident_kib(pid):
    """The resident memory of process `pid` alone, in KiB."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def web_processes(pid):
    """The web processes (its pages) below the window `pid`."""
    out = []
    for p in peers.peer_common.descendants(pid):
        try:
            with open(f"/proc/{p}/comm") as f:
                if f.read().startswith("WebKitWebProc"):
                    out.append(p)
        except OSError:
            pass
    return out


class PageTerminalTests(PageWindowCase):
    def screenshot_text(self, xid):
        """The window as the X server shows it, saved as a PNG and read back by
        OCR (tesseract), light text on the dark terminal turned dark on light
        and enlarged first; None when the tools are missing here."""
        if not (shutil.which("import") and shutil.which("convert") and shutil.which("tesseract")):
            if os.environ.get("QUIVENLY_TEST_REQUIRE_PEERS") == "1":
                self.fail("ImageMagick and tesseract are needed for the screenshot check: run scripts/test")
            return None
        shot = os.path.join(self.home.dir, "window.png")
        self.display.run("import", "-window", xid, shot)
        big = os.path.join(self.home.dir, "window-ocr.png")
        subprocess.run(["convert", shot, "-colorspace", "Gray", "-negate", "-resize", "300%", big],
                       check=True, timeout=30)
        r = subprocess.run(["tesseract", big, "-", "--psm", "6"], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, timeout=60, check=False)
        return r.stdout.decode(errors="replace")

    def test_quick_connect_over_telnet_types_a_command_and_shows_the_answer(self):
        with peers.devsim("--mode", "ios", "--drop-on", "reload") as dev:
            w = self.window = window_xvfb.Window(self.display, self.home)
            w.wait_line("quivenly: startup first paint", 20)
            w.wait_line("quivenly frontend: page inline script blocked", 10)
            xid = w.xid()
            self.display.run("xdotool", "windowactivate", "--sync", xid)
            time.sleep(0.3)
            # The quick-connect box has the focus when no session is open.
            self.quick_connect(f"telnet://{dev.host}:{dev.port}")
            self.wait_screen("R1>")
            # The terminal has the focus now: typing goes to the device.
            self.display.run("xdotool", "type", "--delay", "25", "show clock")
            self.display.run("xdotool", "key", "Return")
            self.wait_screen("*10:00:00.000 UTC Thu Jan 1 2026")
            end = time.monotonic() + 5
            while "show clock" not in dev.journal.lines() and time.monotonic() < end:
                time.sleep(0.1)
            self.assertIn("show clock", dev.journal.lines())
            # The device's echo of what was typed is on the screen too.
            self.assertTrue(any("R1>show clock" in s for s in self.screens()), self.screens()[-3:])
            # And on the pixels the X server shows, a few frames after the
            # terminal took the bytes.
            end = time.monotonic() + 20
            text = self.screenshot_text(xid)
            while text is not None and "UTC Thu Jan 1 2026" not in text and time.monotonic() < end:
                time.sleep(0.3)
                text = self.screenshot_text(xid)
            if text is not None:
                self.assertIn("show clock", text)
                self.assertIn("UTC Thu Jan 1 2026", text)
            # The link drops: it comes back by itself, the tab says so, and
            # typing reaches the new connection.
            self.display.run("xdotool", "type", "--delay", "25", "reload")
            self.display.run("xdotool", "key", "Return")
            seen = self.wait_screen("[Connection restored.]")
            seen = self.wait_screen("R1>", after=seen - 1)
            self.display.run("xdotool", "type", "--delay", "25", "show clock")
            self.display.run("xdotool", "key", "Return")
            seen = self.wait_screen("*10:00:00.000 UTC Thu Jan 1 2026", after=seen)
            # "exit" and the device's hang-up end the session: nobody signs in again.
            self.display.run("xdotool", "type", "--delay", "25", "exit")
            self.display.run("xdotool", "key", "Return")
            self.wait_screen("Press Enter to reconnect.]", after=seen)
            time.sleep(2.5)  # past the first reconnect delay
            self.assertEqual(len(dev.journal.events("connect")), 2)
            self.assertFalse(any("[Connection restored.]" in s for s in self.screens()[seen:]))
            self.assertIsNone(w.proc.poll())

    def test_a_flood_waits_while_the_page_is_frozen_and_then_all_of_it_is_drawn(self):
        n = 64 << 20
        # The flood waits until the page is frozen: a page quick enough to
        # draw all of it before the freeze would prove nothing.
        with peers.devsim("--mode", "ios", "--flood", str(n), "--flood-after", "4000") as dev:
            w = self.open_window()
            self.quick_connect(f"telnet://{dev.host}:{dev.port}")
            self.wait_screen("QV-FLOOD-SOON", timeout=30)
            pages = web_processes(w.proc.pid)
            self.assertTrue(pages)
            for p in pages:
                os.kill(p, signal.SIGSTOP)
            try:
                self.assertEqual(dev.journal.events("flood"), [], "the page was frozen after the flood began")
                # A page that draws nothing holds the device back: the window
                # stops reading instead of piling the flood up for the page.
                dev.journal.wait_for("flood", timeout=30)
                time.sleep(10)
                self.assertEqual(dev.journal.events("flood-sent"), [],
                                 "the window took the whole flood while its page drew nothing")
            finally:
                for p in pages:
                    os.kill(p, signal.SIGCONT)
            dev.journal.wait_for("flood-sent", timeout=120)
            seen = self.wait_screen(f"QV-FLOOD-END {n}", timeout=120)
            self.wait_screen("R1>", after=seen - 1)

    def test_the_window_keeps_nothing_of_a_flood_it_has_passed_to_the_page(self):
        n = 96 << 20
        with peers.devsim("--mode", "ios", "--flood", str(n), "--flood-after", "1000") as dev:
            w = self.open_window()
            self.quick_connect(f"telnet://{dev.host}:{dev.port}")
            self.wait_screen("QV-FLOOD-SOON", timeout=30)
            before = resident_kib(w.proc.pid)
            seen = self.wait_screen(f"QV-FLOOD-END {n}", timeout=120)
            self.wait_screen("R1>", after=seen - 1)
            # Every event went to the page once; the window itself (not its
            # web process, which holds the scrollback) keeps none of them.
            grown = resident_kib(w.proc.pid) - before
            self.assertLess(grown, 48 << 10, f"the window grew by {grown} KiB over a {n >> 20} MiB flood")

    def test_connect_form_saves_the_session_in_the_tree_and_connects(self):
        with peers.devsim("--mode", "ios") as dev:
            w = self.open_window()
            self.display.run("xdotool", "key", "ctrl+shift+n")
            w.wait_line("quivenly frontend: page dialog connect", 10)
            # Protocol (the first field): Telnet; then host, port and a name.
            self.display.run("xdotool", "key", "t", "Tab")
            self.display.run("xdotool", "type", "--delay", "15", dev.host)
            self.display.run("xdotool", "key", "Tab", "ctrl+a")
            self.display.run("xdotool", "type", "--delay", "15", str(dev.port))
            # Past the user and password, which Telnet signs in with.
            self.display.run("xdotool", "key", "Tab", "Tab", "Tab")
            self.display.run("xdotool", "type", "--delay", "15", "core r1")
            self.display.run("xdotool", "key", "Return")
            self.wait_screen("R1>")
            with open(os.path.join(self.home.qv_config, "sessions.json")) as f:
                tree = json.load(f)
            saved = [s for s in tree["sessions"] if s["name"] == "core r1"]
            self.assertEqual(len(saved), 1, tree)
            r = saved[0]["request"]
            self.assertEqual((r["protocol"], r["host"], r["port"]), ("telnet", dev.host, dev.port))

    def test_agent_write_is_denied_by_enter_space_and_escape_and_allowed_by_choice(self):
        with socket.socket() as sock:
            sock.bind(("127.0.0.1", 0))
            api_port = sock.getsockname()[1]
        token = "t-" + os.urandom(8).hex()
        self.home.write_settings({"apiEnabled": True, "apiPort": api_port, "apiToken": token})

        def call(method, path, body=None):
            data = json.dumps(body).encode() if body is not None else None
            req = urllib.request.Request(f"http://127.0.0.1:{api_port}{path}", data=data, method=method,
                                         headers={"Authorization": "Bearer " + token})
            try:
                with urllib.request.urlopen(req, timeout=60) as r:
                    return r.status, json.loads(r.read())
            except urllib.error.HTTPError as e:
                return e.code, json.loads(e.read())

        def send_async(data):
            out = {}
            t = threading.Thread(target=lambda: out.setdefault("r", call("POST", "/v1/sessions/send",
                                                                         {"id": sid, "data": data})))
            t.start()
            return t, out

        with peers.devsim("--mode", "ios", "--privileged") as dev:
            w = self.open_window()
            self.quick_connect(f"telnet://{dev.host}:{dev.port}")
            self.wait_screen("R1#")
            status, sessions = call("GET", "/v1/sessions")
            self.assertEqual(status, 200, sessions)
            sid = sessions[0]["id"]

            # Deny has the focus: Enter and Space refuse, Escape too; only a
            # move to Allow approves.
            shown = 0
            quiet = dev.journal.received()
            for keys, status in ((["Return"], 403), (["space"], 403), (["Escape"], 403), (["Tab", "Return"], 200)):
                data = "configure terminal\n" if status == 200 else "hostname X\n"
                t, out = send_async(data)
                shown += 1
                deadline = time.monotonic() + 20
                while w.count("page dialog agent") < shown and time.monotonic() < deadline:
                    time.sleep(0.05)
                time.sleep(0.2)
                self.display.run("xdotool", "key", *keys)
                t.join(30)
                self.assertEqual(out["r"][0], status, (keys, out))
                if status == 403:
                    # The key the dialog took never reached the device.
                    time.sleep(0.3)
                    self.assertEqual(dev.journal.received(), quiet, keys)
            self.wait_screen("R1(config)#")
            time.sleep(0.3)
            cli = [e["line"] for e in dev.journal.events("line") if e.get("state") == "cli"]
            self.assertIn("configure terminal", cli)
            self.assertNotIn("hostname X", cli)

    def test_close_with_a_session_open_asks_first(self):
        with peers.devsim("--mode", "ios") as dev:
            w = self.window = window_xvfb.Window(self.display, self.home)
            w.wait_line("quivenly: startup first paint", 20)
            xid = w.xid()
            self.display.run("xdotool", "windowactivate", "--sync", xid)
            time.sleep(0.3)
            self.quick_connect(f"telnet://{dev.host}:{dev.port}")
            self.wait_screen("R1>")
            # Escape keeps the window and its session.
            self.display.run("wmctrl", "-i", "-c", xid)
            w.wait_line("quivenly frontend: page dialog close", 10)
            self.display.run("xdotool", "key", "Escape")
            time.sleep(0.5)
            self.assertIsNone(w.proc.poll())
            self.assertEqual(w.count("page permitted the close"), 0)
            # Asked again, Enter closes.
            self.display.run("wmctrl", "-i", "-c", xid)
            deadline = time.monotonic() + 10
            while w.count("page dialog close") < 2 and time.monotonic() < deadline:
                time.sleep(0.05)
            self.display.run("xdotool", "key", "Return")
            self.assertEqual(w.wait_exit(10), 0)

    def test_ssh_host_key_trusted_and_password_asked_in_dialogs(self):
        try:
            srv_cm = peers.sshd("--devsim-args", "--mode ios --privileged")
            srv = srv_cm.__enter__()
        except peers.PeerUnavailable as e:
            self.skipTest(str(e))
        try:
            w = self.window = window_xvfb.Window(self.display, self.home)
            w.wait_line("quivenly: startup first paint", 20)
            xid = w.xid()
            self.display.run("xdotool", "windowactivate", "--sync", xid)
            time.sleep(0.3)
            self.sign_in_over_ssh(f"ssh://{srv.devsim_user}@{srv.host}:{srv.port}", srv.password)
            self.wait_screen("R1#", 30)
            self.display.run("xdotool", "type", "--delay", "25", "show clock")
            self.display.run("xdotool", "key", "Return")
            self.wait_screen("*10:00:00.000 UTC Thu Jan 1 2026")
            with open(os.path.join(self.home.qv_config, "known_hosts.json")) as f:
                self.assertIn(srv.fingerprints["ed25519"], f.read())
            # The typed password never reaches the program's log.
            self.assertFalse(any(srv.password in line for line in w.lines))
        finally:
            srv_cm.__exit__(None, None, None)

    def test_safe_paste_pauses_on_a_device_error_and_resumes(self):
        with peers.devsim("--mode", "ios", "--privileged") as dev:
            w = self.open_window()
            self.quick_connect(f"telnet://{dev.host}:{dev.port}")
            self.wait_screen("R1#")
            self.display.run("xdotool", "key", "ctrl+shift+v")
            w.wait_line("quivenly frontend: page dialog paste", 10)
            # Typed into the dialog's text box; Return in a delay field sends.
            for line in ("configure terminal", "bogus line two", "description after"):
                self.display.run("xdotool", "type", "--delay", "15", line)
                self.display.run("xdotool", "key", "Return")
            self.display.run("xdotool", "key", "Tab", "Tab", "Tab", "Return")
            w.wait_line("quivenly frontend: page dialog paste-pause", 20)
            cli = lambda: [ev["line"] for ev in dev.journal.events("line") if ev.get("state") == "cli"]
            self.assertIn("bogus line two", cli())
            time.sleep(0.5)
            self.assertNotIn("description after", cli())
            # Resume (past Skip line, which has the focus) sends the line
            # again: the device refuses it again and the paste stops there
            # once more.
            self.display.run("xdotool", "key", "Tab", "Return")
            end = time.monotonic() + 10
            while w.count("quivenly frontend: page dialog paste-pause") < 2 and time.monotonic() < end:
                time.sleep(0.1)
            self.assertEqual(cli().count("bogus line two"), 2, cli())
            self.assertNotIn("description after", cli())
            # Enter takes Skip line and goes on without it.
            self.display.run("xdotool", "key", "Return")
            end = time.monotonic() + 10
            while "description after" not in cli() and time.monotonic() < end:
                time.sleep(0.1)
            self.assertIn("description after", cli())
            self.assertEqual(cli().count("bogus line two"), 2, cli())

    def test_tools_panel_pings_loopback_and_shows_its_rows(self):
        w = self.open_window()
        self.display.run("xdotool", "key", "ctrl+shift+t")
        time.sleep(0.3)
        self.display.run("xdotool", "type", "--delay", "15", "127.0.0.1")
        self.display.run("xdotool", "key", "Return")
        w.wait_line("quivenly frontend: page tool ping out=", 30)
        with w.cond:
            line = next(x for x in w.lines if "page tool ping out=" in x)
        out = json.loads(line.split(" out=", 1)[1])
        # The streamed rows of the ping come first, its summary last.
        self.assertIn("127.0.0.1", out)
        self.assertGreaterEqual(out.count("\n"), 3, out)

    def test_sftp_upload_then_download_from_the_transfer_dialog(self):
        try:
            srv = peers.sshd()
        except peers.PeerUnavailable as e:
            self.skipTest(str(e))
        d = tempfile.mkdtemp(prefix="qv-page-sftp-")
        os.chmod(d, 0o777)  # the remote side writes here as the test user
        try:
            local, remote, back = (os.path.join(d, n) for n in ("up.bin", "remote.bin", "back.bin"))
            payload = bytes(range(256)) * 300
            with open(local, "wb") as f:
                f.write(payload)
            w = self.open_window()
            self.sign_in_over_ssh(f"ssh://{srv.user}@{srv.host}:{srv.port}", srv.password)
            end = time.monotonic() + 20
            while not self.screens() and time.monotonic() < end:
                time.sleep(0.1)
            for n, (direction, first, second, made) in enumerate(
                    (("u", remote, local, remote), ("d", remote, back, back)), start=1):
                self.display.run("xdotool", "key", "ctrl+shift+e")
                end = time.monotonic() + 10
                while w.count("quivenly frontend: page dialog transfer") < n and time.monotonic() < end:
                    time.sleep(0.1)
                self.display.run("xdotool", "key", direction, "Tab")
                self.display.run("xdotool", "type", "--delay", "10", first)
                self.display.run("xdotool", "key", "Tab")
                self.display.run("xdotool", "type", "--delay", "10", second)
                self.display.run("xdotool", "key", "Return")
                end = time.monotonic() + 15
                while not (os.path.exists(made) and os.path.getsize(made) == len(payload)) and time.monotonic() < end:
                    time.sleep(0.1)
            self.assertTrue(os.path.exists(back), (os.listdir(d), w.lines[-15:]))
            with open(back, "rb") as f:
                self.assertEqual(f.read(), payload)
        finally:
            srv.stop()
            shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    lacking = window_xvfb.missing_tools()
    if lacking:
        if os.environ.get("QUIVENLY_TEST_REQUIRE_PEERS") == "1":
            print("missing: " + ", ".join(lacking), file=sys.stderr)
            sys.exit(1)
        print("SKIP: the window tests need " + ", ".join(lacking), file=sys.stderr)
        sys.exit(77)
    unittest.main()
