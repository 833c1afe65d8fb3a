#!/usr/bin/env python3
"""The program's own page in the real window under Xvfb: how fast 20 MiB of
device output (devsim's flood over Telnet on loopback) is written into the
page's terminal, and the median time from a key press to its echo on the
terminal, both read from the page's frame log (QUIVENLY_FRAME_LOG=1).
Beside them, the time `xterm -e cat` takes for the same 20 MiB in the same
run, when xterm is installed.

    bench/window/page_terminal.py BUILD_DIR [--slow-flood-only] [--limit=SECONDS]

Then 500 MiB of the same flood into one tab whose page is slowed (its web
process stopped 150 ms of every 200 ms): the window's memory (its process
and the web processes' resident sizes, sampled every 100 ms) at its peak
and at the end, and how fast the flood went. A window that piles up what
its page has not drawn is stopped once it passes 3 GiB, and any run after
15 minutes (--limit); either is reported with what the page had drawn by then.
Goals: render >= 10 MiB/s; keystroke to echo median <= 15 ms. The echo is
timed from the X server's key press (bench/window/key_press) to the
terminal's buffer, to the end of the frame that drew it and to the window's
pixels changing; beside the last, the same for `xterm -e cat` and for the
smallest WebKitGTK page that echoes a key (minimal_webview).
"""
import os
import signal
import statistics
import threading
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
import window_page_terminal  # noqa: E402

FLOOD = 20 << 20
SLOW_FLOOD = 500 << 20
MEMORY_CAP = 3 << 30
SLOW_FLOOD_LIMIT_S = 900
KEYS = 40
FRAME = "quivenly frontend: page frame "
DRAWN = "quivenly frontend: page drawn "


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


class Presser:
    """Presses keys on one X connection (key_press, built beside this
    script), says when the server took each press and when the window's
    pixels changed after it; without it, xdotool, whose process start then
    counts in the figures, and no screen figure."""

    def __init__(self, display, build, xid):
        exe = os.path.join(build, "bench", "window", "key_press")
        self.display = display
        self.proc = None
        if os.access(exe, os.X_OK):
            self.proc = subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                         env=dict(os.environ, DISPLAY=display.name))
            if self.proc.stdout.readline().strip() != "ready":
                raise SystemExit("key_press did not start")
            self.proc.stdin.write(f"watch {xid}\n")
            self.proc.stdin.flush()
            self.proc.stdout.readline()

    def press(self, key):
        """The monotonic times of the press and of the first changed
        picture (None when unknown)."""
        if self.proc is None:
            t = time.monotonic()
            self.display.run("xdotool", "key", "--delay", "0", key)
            return t, None
        self.proc.stdin.write(key + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline().split()
        if len(answer) != 4 or answer[0] != "pressed":
            raise SystemExit(f"key_press: {answer}")
        shown = int(answer[3])
        return int(answer[1]) / 1e9, (shown / 1e9 if shown else None)

    def close(self):
        if self.proc is not None:
            self.proc.stdin.close()
            self.proc.wait()


def first_after(w, text, n):
    """The arrival time of the first line holding `text` after line n."""
    with w.cond:
        for i in range(n, len(w.lines)):
            if text in w.lines[i]:
                return w.times[i]
    return None


def key_echo(display, w, build):
    """From the X server's key press to the echo in the terminal's buffer, to
    the end of the animation frame that drew it, and to the window's pixels
    changing."""
    presser = Presser(display, build, w.xid())
    figures = {"page_key_echo_ms": [], "page_key_drawn_ms": [], "page_key_shown_ms": []}
    try:
        for i in range(KEYS):
            with w.cond:
                n = len(w.lines)
            t0, shown = presser.press("a" if i % 2 == 0 else "BackSpace")
            # Both lines of this key's echo: a frame still being drawn when
            # the key went down logs its own "drawn" line first.
            wait_for(w, lambda: first_after(w, FRAME, n) is not None and first_after(w, DRAWN, n) is not None, 10)
            figures["page_key_echo_ms"].append((first_after(w, FRAME, n) - t0) * 1000)
            figures["page_key_drawn_ms"].append((first_after(w, DRAWN, n) - t0) * 1000)
            if shown is not None:
                figures["page_key_shown_ms"].append((shown - t0) * 1000)
            time.sleep(0.03)  # keys at a typist's pace, not a burst
    finally:
        presser.close()
    how = "X server press" if presser.proc is not None else "xdotool start (key_press not built)"
    for name, lat in figures.items():
        if not lat:
            continue
        lat.sort()
        print(f"{name} median {statistics.median(lat):.1f} p90 {lat[int(len(lat) * 0.9)]:.1f} "
              f"max {lat[-1]:.1f} (from the {how}; {len(lat)} keys)")


def resident(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1]) * 1024
        except OSError:
            pass
    return total


def slow_flood(display, build, limit=SLOW_FLOOD_LIMIT_S):
    """500 MiB over Telnet into one tab of a slowed page: the window's memory
    at its peak and at the end, and the rate the page drew at."""
    home = FrameHome()
    try:
        with peers.devsim("--mode", "ios", "--flood", str(SLOW_FLOOD)) as dev:
            w = window_xvfb.Window(display, home)
            w.wait_line("quivenly: startup first paint", 30)
            display.run("xdotool", "windowactivate", "--sync", w.xid())
            time.sleep(0.3)
            procs = [w.proc.pid] + peers.peer_common.descendants(w.proc.pid)
            pages = window_page_terminal.web_processes(w.proc.pid)
            before = resident(procs)
            done = threading.Event()

            def slow():
                while not done.is_set():
                    for p in pages:
                        os.kill(p, signal.SIGSTOP)
                    time.sleep(0.15)
                    for p in pages:
                        os.kill(p, signal.SIGCONT)
                    time.sleep(0.05)

            slower = threading.Thread(target=slow, daemon=True)
            display.run("xdotool", "type", "--delay", "10", f"telnet://{dev.host}:{dev.port}")
            display.run("xdotool", "key", "Return")
            start = time.monotonic()
            slower.start()
            peak, over, late = before, False, False
            try:
                while True:
                    now = resident(procs)
                    peak = max(peak, now)
                    if now > MEMORY_CAP:
                        over = True
                        break
                    with w.cond:
                        if any("QV-FLOOD-END" in l for l in w.lines[-20:] if FRAME in l):
                            break
                    if time.monotonic() - start > limit:
                        late = True
                        break
                    time.sleep(0.1)
            finally:
                done.set()
                slower.join()
                for p in pages:
                    os.kill(p, signal.SIGCONT)
            took = time.monotonic() - start
            end = resident(procs)
            mib = 1 << 20
            with w.cond:
                drawn = sum(int(l.split("bytes=")[1].split()[0]) for l in w.lines if FRAME in l and "bytes=" in l)
            if over or late:
                sent = len(dev.journal.events("flood-sent")) > 0
                why = f"over {MEMORY_CAP // mib} MiB" if over else f"not done in {limit:.0f} s"
                print(f"slow_page_flood_window_memory_mib peak {peak / mib:.0f} now {end / mib:.0f} "
                      f"before {before / mib:.0f} ({why}: stopped after {took:.1f} s with {drawn / mib:.0f} MiB "
                      f"drawn; device {'done sending' if sent else 'still sending'})")
            else:
                print(f"slow_page_flood_window_memory_mib peak {peak / mib:.0f} end {end / mib:.0f} "
                      f"before {before / mib:.0f} (500 MiB over Telnet, page stopped 150 ms of every 200 ms)")
                print(f"slow_page_flood_mib_per_s {SLOW_FLOOD / mib / took:.1f} (500 MiB in {took:.1f} s)")
            w.stop()
    finally:
        home.remove()


# The smallest page that echoes a key: what WebKitGTK itself costs from a key
# press to changed pixels, with no terminal and no device behind it.
FLOOR_PAGE = """<!doctype html><html><body style="background:#16181c;color:#d8dde6;font:15px monospace">
<pre id="t">R1&gt;</pre><script>
const t = document.getElementById("t");
document.addEventListener("keydown", (e) => {
  if (e.key === "Backspace") t.textContent = t.textContent.slice(0, -1);
  else if (e.key.length === 1) t.textContent += e.key;
});
</script></body></html>
"""


def screen_figure(display, build, name, argv, keys=KEYS):
    """Starts argv's window, presses keys at it and prints the median time
    from the press to its pixels changing."""
    env = dict(os.environ, DISPLAY=display.name)
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        xid = ""
        end = time.monotonic() + 30
        while not xid and time.monotonic() < end:
            xid = display.run("xdotool", "search", "--onlyvisible", "--pid", str(proc.pid)).split("\n")[0]
            time.sleep(0.1)
        if not xid:
            print(f"{name}: no window")
            return
        display.run("xdotool", "windowactivate", "--sync", xid)
        time.sleep(1.0)
        presser = Presser(display, build, xid)
        if presser.proc is None:
            print(f"{name}: key_press not built")
            return
        lat = []
        try:
            for i in range(keys):
                t0, shown = presser.press("a" if i % 2 == 0 else "BackSpace")
                if shown is not None:
                    lat.append((shown - t0) * 1000)
                time.sleep(0.03)
        finally:
            presser.close()
        lat.sort()
        if lat:
            print(f"{name} median {statistics.median(lat):.1f} p90 {lat[int(len(lat) * 0.9)]:.1f} "
                  f"({len(lat)} of {keys} keys changed the screen)")
    finally:
        proc.kill()
        proc.wait()


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    limit = next((float(a.split("=", 1)[1]) for a in sys.argv[1:] if a.startswith("--limit=")), SLOW_FLOOD_LIMIT_S)
    build = os.path.abspath(args[0] if args else "build/dev")
    window_xvfb.BIN = os.path.join(build, "app", "quivenly")
    display = window_xvfb.Display()
    if "--slow-flood-only" in sys.argv:
        slow_flood(display, build, limit)
        display.close()
        return
    home = FrameHome()
    stamps = []   # (monotonic time, line) as the window said them
    try:
        # The flood waits a moment after sign-in, so the tab is there to draw
        # all of it (a tab that comes later only gets the kept tail).
        with peers.devsim("--mode", "ios", "--flood", str(FLOOD), "--flood-after", "1000") as dev:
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
            time.sleep(0.3)  # the flood's last frame is drawn before the first key
            mib_s = FLOOD / (1 << 20) / (done - start)
            print(f"page_flood_mib_per_s {mib_s:.1f} (20 MiB in {done - start:.2f} s; connect to the first "
                  f"flood frame {start - t0:.2f} s, 1 s of it the device's wait)")

            key_echo(display, w, build)
            w.stop()
    finally:
        home.remove()
    slow_flood(display, build, limit)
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
        screen_figure(display, build, "xterm_cat_key_shown_ms", [xterm, "-e", "cat"])
    else:
        print("xterm_cat: xterm is not installed")
    floor = os.path.join(build, "bench", "window", "minimal_webview")
    if os.access(floor, os.X_OK):
        with tempfile.TemporaryDirectory(prefix="qv-floor-") as d:
            page = os.path.join(d, "index.html")
            with open(page, "w") as f:
                f.write(FLOOR_PAGE)
            screen_figure(display, build, "webkitgtk_page_key_shown_ms", [floor, page, "--stay"])
    display.close()


if __name__ == "__main__":
    main()
