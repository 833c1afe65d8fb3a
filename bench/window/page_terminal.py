#!/usr/bin/env python3
"""The program's own page in the real window under Xvfb: how fast 20 MiB of
device output (devsim's flood over Telnet on loopback) is written into the
page's terminal, and the median time from a key press (xdotool) to its echo
on the terminal, both read from the page's frame log (QUIVENLY_FRAME_LOG=1).
Beside them, the time `xterm -e cat` takes for the same 20 MiB in the same
run, when xterm is installed.

    bench/window/page_terminal.py BUILD_DIR
Goals: render >= 10 MiB/s; keystroke to echo median <= 15 ms.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.join(here, "..", "..")
sys.path.insert(0, os.path.join(root, "tests", "e2e"))
sys.path.insert(0, os.path.join(root, "tests", "peers"))
import peers  # noqa: E402
import window_xvfb  # noqa: E402

FLOOD = 20 << 20
KEYS = 40
FRAME = "quivenly frontend: page frame "


class FrameHome(window_xvfb.Home):
    def env(self, display):
        return dict(super().env(display), QUIVENLY_FRAME_LOG="1")


def frames(w):
    with w.cond:
        return [line for line in w.lines if FRAME in line]


def wait_for(w, pred, timeout):
    end = time.monotonic() + timeout
    with w.cond:
        while not pred():
            left = end - time.monotonic()
            if left <= 0:
                raise SystemExit(f"timed out; last lines: {w.lines[-5:]}")
            w.cond.wait(left)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/dev")
    window_xvfb.BIN = os.path.join(build, "app", "quivenly")
    display = window_xvfb.Display()
    home = FrameHome()
    stamps = []   # (monotonic time, line) as the window said them
    try:
        with peers.devsim("--mode", "ios", "--flood", str(FLOOD)) as dev:
            w = window_xvfb.Window(display, home)
            w.wait_line("quivenly: startup first paint", 30)
            display.run("xdotool", "windowactivate", "--sync", w.xid())
            time.sleep(0.3)
            display.run("xdotool", "type", "--delay", "10", f"telnet://{dev.host}:{dev.port}")
            display.run("xdotool", "key", "Return")
            t0 = time.monotonic()
            # The first frame with flood bytes starts the clock; the end
            # marker's frame stops it.
            wait_for(w, lambda: any("bytes=" in l and int(l.split("bytes=")[1].split()[0]) > 1000
                                    for l in w.lines if FRAME in l), 60)
            start = time.monotonic()
            wait_for(w, lambda: any("QV-FLOOD-END" in l for l in w.lines if FRAME in l), 300)
            done = time.monotonic()
            wait_for(w, lambda: any("R1>" in l for l in w.lines[-3:] if FRAME in l), 30)
            mib_s = FLOOD / (1 << 20) / (done - start)
            print(f"page_flood_mib_per_s {mib_s:.1f} (20 MiB in {done - start:.2f} s; connect to first "
                  f"frame {start - t0:.2f} s)")

            lat = []
            for i in range(KEYS):
                n = len(frames(w))
                k0 = time.monotonic()
                display.run("xdotool", "key", "a" if i % 2 == 0 else "BackSpace")
                wait_for(w, lambda: sum(1 for l in w.lines if FRAME in l) > n, 10)
                lat.append((time.monotonic() - k0) * 1000)
            # What starting xdotool itself costs, to read the figure above by.
            base = []
            for _ in range(KEYS):
                k0 = time.monotonic()
                display.run("xdotool", "getactivewindow")
                base.append((time.monotonic() - k0) * 1000)
            print(f"page_key_echo_ms median {statistics.median(lat):.1f} p90 "
                  f"{sorted(lat)[int(len(lat) * 0.9)]:.1f} (xdotool start included; an xdotool call alone: "
                  f"median {statistics.median(base):.1f})")
            w.stop()
    finally:
        home.remove()
    xterm = subprocess.run(["sh", "-c", "command -v xterm"], stdout=subprocess.PIPE).stdout.decode().strip()
    if xterm:
        with tempfile.NamedTemporaryFile(prefix="qv-flood-", delete=False) as f:
            line = (b"".join(bytes([0x20 + i % 90]) for i in range(78)) + b"\r\n")
            f.write(line * (FLOOD // len(line)))
            path = f.name
        try:
            t = time.monotonic()
            subprocess.run([xterm, "-e", "cat", path], env=dict(os.environ, DISPLAY=display.name), timeout=600)
            s = time.monotonic() - t
            print(f"xterm_cat_mib_per_s {FLOOD / (1 << 20) / s:.1f} (20 MiB in {s:.2f} s, start included)")
        finally:
            os.unlink(path)
    else:
        print("xterm_cat: xterm is not installed")
    display.close()


if __name__ == "__main__":
    main()
