"""A packet capture from the program's own page in the real window under
Xvfb: the tools panel finds capture ready, the connect form opens a Telnet
session to devsim on loopback with capture on the lo adapter, the tab shows
the capture's progress while the session is typed into, the page stops the
capture, and the saved pcapng file holds the session's packets."""
import os
import re
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402
import window_xvfb  # noqa: E402
import window_page_terminal as terminal  # noqa: E402


def dumpcap_problem():
    """Why dumpcap cannot capture on lo here, or None when it can."""
    with tempfile.TemporaryDirectory(prefix="qv-cap-probe-") as d:
        r = subprocess.run(["dumpcap", "-i", "lo", "-q", "-a", "duration:1", "-w", os.path.join(d, "p.pcapng")],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=20)
        return None if r.returncode == 0 else r.stderr.decode(errors="replace").strip() or f"exit {r.returncode}"


def pcapng_packets(path):
    """Enhanced and simple packet blocks in a little-endian pcapng file."""
    with open(path, "rb") as f:
        data = f.read()
    n, at = 0, 0
    while at + 8 <= len(data):
        kind, size = struct.unpack_from("<II", data, at)
        if size < 12:
            break
        n += kind in (3, 6)
        at += size
    return n


class PageCaptureTests(terminal.PageWindowCase):
    def last(self, text):
        with self.window.cond:
            return [x for x in self.window.lines if text in x][-1]

    def test_capture_from_the_connect_form_shows_progress_and_stops_from_the_page(self):
        with peers.devsim("--mode", "ios") as dev:
            w = self.open_window()
            # The tools panel checks what capture needs on its first showing.
            self.display.run("xdotool", "key", "ctrl+shift+t")
            w.wait_line("quivenly frontend: page capture readiness state=", 30)
            self.assertIn("state=ready", self.last("page capture readiness"))
            self.display.run("xdotool", "key", "ctrl+shift+t")

            self.display.run("xdotool", "key", "ctrl+shift+n")
            w.wait_line("quivenly frontend: page dialog connect", 10)
            self.display.run("xdotool", "key", "t", "Tab")
            self.display.run("xdotool", "type", "--delay", "15", dev.host)
            self.display.run("xdotool", "key", "Tab", "ctrl+a")
            self.display.run("xdotool", "type", "--delay", "15", str(dev.port))
            # Past the user, password and name: Capture packets on; the
            # adapter list fills in.
            self.display.run("xdotool", "key", "Tab", "Tab", "Tab", "Tab", "space")
            w.wait_line("quivenly frontend: page capture nics count=", 20)
            self.assertIn("suggested=lo", self.last("page capture nics"))
            # Past "All traffic with the host" to the adapter: lo, by its first letter.
            self.display.run("xdotool", "key", "Tab", "Tab", "l")
            time.sleep(0.2)
            # Back to the name field, where Enter connects.
            self.display.run("xdotool", "key", "shift+Tab", "shift+Tab", "shift+Tab", "Return")
            self.wait_screen("R1>")
            self.display.run("xdotool", "type", "--delay", "25", "show clock")
            self.display.run("xdotool", "key", "Return")
            self.wait_screen("*10:00:00.000 UTC Thu Jan 1 2026")

            # Progress comes once a second; the typed line's packets are in it.
            progress = re.compile(r"page capture progress packets=(\d+) bytes=(\d+) path=(.+)$")
            end = time.monotonic() + 15
            packets = 0
            while time.monotonic() < end and packets < 4:
                with w.cond:
                    seen = [progress.search(x) for x in w.lines if "page capture progress" in x]
                packets = int(seen[-1].group(1)) if seen else 0
                time.sleep(0.2)
            self.assertGreaterEqual(packets, 4, w.lines[-20:])
            path = seen[-1].group(3)
            self.assertEqual(os.path.dirname(path), os.path.join(self.home.dir, "logs"))

            # Stopped from the page while the session goes on.
            self.display.run("xdotool", "key", "ctrl+shift+x")
            w.wait_line("quivenly frontend: page capture stop", 10)
            w.wait_line("quivenly frontend: page capture saved", 10)
            saved = re.search(r"page capture saved bytes=(\d+) path=(.+)$", self.last("page capture saved"))
            self.assertEqual(saved.group(2), path)
            self.assertEqual(int(saved.group(1)), os.path.getsize(path))
            with open(path, "rb") as f:
                self.assertEqual(f.read(4), b"\x0a\x0d\x0d\x0a")
            self.assertGreaterEqual(pcapng_packets(path), packets)
            self.assertEqual(w.count("page capture saved"), 1)
            self.display.run("xdotool", "type", "--delay", "25", "show clock")
            self.display.run("xdotool", "key", "Return")
            time.sleep(1)
            self.assertEqual(os.path.getsize(path), int(saved.group(1)))  # nothing more is written
            self.assertEqual(sum(1 for line in dev.journal.lines() if line == "show clock"), 2)


if __name__ == "__main__":
    lacking = window_xvfb.missing_tools()
    if lacking:
        if os.environ.get("QUIVENLY_TEST_REQUIRE_PEERS") == "1":
            print("missing: " + ", ".join(lacking), file=sys.stderr)
            sys.exit(1)
        print("SKIP: the window tests need " + ", ".join(lacking), file=sys.stderr)
        sys.exit(77)
    peers.need_programs("dumpcap")
    why = dumpcap_problem()
    if why:
        peers.skip("dumpcap cannot capture on lo here: " + why)
    unittest.main()
