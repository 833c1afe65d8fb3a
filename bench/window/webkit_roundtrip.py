#!/usr/bin/env python3
"""Page calls through the real window under Xvfb: the window program with
the benchmark page (quivenly_window_probe, QUIVENLY_PROBE_PAGE=bench) times
1,000 `bootstrap` and 10,000 `send_input` round trips from the page, then
50 MiB of terminal output from a live session reaching the page's
dispatcher as "data" events. Beside it, the same page loop over a bare web
view and the bridge alone (bench/webkit_page_calls), the floor of what the
window's own plumbing adds.

    bench/window/webkit_roundtrip.py BUILD_DIR
Goals: median <= 1 ms per call; data >= 20 MiB/s.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/dev")
probe = os.path.join(build, "app", "quivenly_window_probe")
bare = os.path.join(build, "bench", "webkit_page_calls")


def start_display():
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            raise SystemExit("Xvfb did not start")
        number += chunk
    os.close(r)
    return ":" + number.decode().strip(), xvfb


def main():
    display, xvfb = start_display()
    home = tempfile.mkdtemp(prefix="qv-roundtrip-")
    try:
        run_dir = os.path.join(home, "run")
        os.mkdir(run_dir, 0o700)
        env = dict(os.environ, DISPLAY=display, HOME=home, XDG_RUNTIME_DIR=run_dir, NO_AT_BRIDGE="1",
                   XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_DATA_HOME=os.path.join(home, "data"),
                   QUIVENLY_CONFIG_DIR=os.path.join(home, "qv"), QUIVENLY_LOG_DIR=os.path.join(home, "logs"),
                   QUIVENLY_PROBE_PAGE="bench")
        t0 = time.monotonic()
        r = subprocess.run([probe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=300)
        lines = [line[len("quivenly frontend: bench "):] for line in r.stderr.decode(errors="replace").splitlines()
                 if line.startswith("quivenly frontend: bench ")]
        if len(lines) != 3:
            raise SystemExit(f"the window printed {lines} (status {r.returncode})")
        print(f"window (quivenly_window_probe, {time.monotonic() - t0:.1f} s):")
        for line in lines:
            print("  " + line)
        if os.path.exists(bare):
            r = subprocess.run([bare], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=300)
            print("bare web view and bridge (webkit_page_calls):")
            for line in r.stdout.decode().splitlines():
                print("  " + line)
        print("goals: median <= 1 ms per call; data >= 20 MiB/s")
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
