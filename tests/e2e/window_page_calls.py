"""Page calls in the real window under Xvfb: the window program with a test
page in place of the program's page calls through the injected bridge, and
each outcome comes back as a frontend_log line. Checks bootstrap, the access
list's refusal of maximize, a text reply, argument decoding, the opener's
scope with a fake desktop launcher, a live session's output reaching the
page's dispatcher, and that a page of another loopback
origin is neither framed nor navigated to."""
import http.server
import os
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_xvfb  # noqa: E402

PROBE = os.environ.get("QUIVENLY_WINDOW_PROBE", "")
# The window helpers start this program instead of quivenly.
window_xvfb.BIN = PROBE
BOOT_KEYS = "settings,sessions,interfaces,preselectedIp,serialPorts,preferredSerial,baudRates,platform,version," \
            "configDir,capture"


class Foreign:
    """A loopback web server of another origin that records every request."""

    def __init__(self):
        self.paths = []
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                owner.paths.append(self.path)
                body = b"<script>window.webkit.messageHandlers.quivenly.postMessage({cmd:'quit_app'})</script>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class ProbeHome(window_xvfb.Home):
    extra = {}

    def env(self, display):
        return dict(super().env(display), **self.extra)


class PageCallTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = window_xvfb.Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def setUp(self):
        self.home = ProbeHome()
        self.foreign = Foreign()
        self.bin = tempfile.mkdtemp(prefix="qv-launcher-")
        self.launched = os.path.join(self.bin, "launched")
        launcher = os.path.join(self.bin, "xdg-open")
        with open(launcher, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{self.launched}'\n")
        os.chmod(launcher, 0o755)
        self.window = None

    def tearDown(self):
        if self.window:
            self.window.stop()
        self.foreign.close()
        self.home.remove()

    def launched_urls(self):
        try:
            with open(self.launched) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def start(self):
        self.home.extra = dict(PATH=self.bin + os.pathsep + os.environ.get("PATH", ""), QUIVENLY_PROBE_PAGE="probe",
                               QUIVENLY_PROBE_FOREIGN=self.foreign.url)
        self.window = window_xvfb.Window(self.display, self.home)
        return self.window

    def probe_line(self, name):
        prefix = f"quivenly frontend: probe {name} "
        with self.window.cond:
            found = [line[len(prefix):] for line in self.window.lines if line.startswith(prefix)]
        self.assertEqual(len(found), 1, f"{name}: {self.window.lines}")
        return found[0]

    def test_page_calls_through_the_real_window(self):
        w = self.start()
        w.wait_line("quivenly frontend: probe done", 30)

        self.assertEqual(self.probe_line("bootstrap"), f"keys {BOOT_KEYS} version 1.4.3")
        self.assertEqual(self.probe_line("maximize"), "err Command plugin:window|maximize not allowed by ACL")
        # A text answer arrives as the text, never run as script.
        self.assertEqual(self.probe_line("title"), 'ok "Quivenly\u2122 1.4.3"')
        self.assertRegex(self.probe_line("bad"), r"^args err invalid args `cols` for command `resize`: ")
        # The page sees the call and listen functions, never the key.
        self.assertEqual(self.probe_line("bridge"), "invoke,listen")
        # A session's output reaches the page's dispatcher byte for byte.
        self.assertEqual(self.probe_line("output"), b"\"'</script>\xe2\x80\xa8${x}\xff\x00\n".hex())

        # The opener: a file address is refused before the desktop sees it;
        # a web address in scope reaches the launcher.
        refused = self.probe_line("open_url file")
        self.assertTrue(refused.startswith("err "), refused)
        self.assertIn("file:///etc/passwd", refused)
        self.assertEqual(self.probe_line("open_url https"), "ok null")
        launched = self.launched_urls()
        self.assertIn("https://example.org/", launched)
        self.assertNotIn("file:///etc/passwd", launched)

        # Another origin: the frame is never fetched, the navigation goes to
        # the browser and the window stays on its own page.
        self.assertEqual(self.foreign.paths, [])
        self.assertIn(self.foreign.url + "page.html", launched)
        self.assertEqual(self.probe_line("still"), "at quivenly://localhost/")
        self.assertIsNone(w.proc.poll())


if __name__ == "__main__":
    lacking = window_xvfb.missing_tools()
    if not PROBE or not os.path.exists(PROBE):
        lacking.append("the window probe program (QUIVENLY_WINDOW_PROBE)")
    if lacking:
        if os.environ.get("QUIVENLY_TEST_REQUIRE_PEERS") == "1":
            print("missing: " + ", ".join(lacking), file=sys.stderr)
            sys.exit(1)
        print("SKIP: the window tests need " + ", ".join(lacking), file=sys.stderr)
        sys.exit(77)
    unittest.main()
