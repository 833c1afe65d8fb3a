#!/usr/bin/env python3
"""Launch to a painted page: `quivenly --bench-launch` beside the minimal
GTK + WebKitGTK window loading the same index.html from a file, alternating,
in one Xvfb with openbox. Prints each program's median, its wall-clock median
(spawn to report) and the ratio.

    bench/window/window_launch.py BUILD_DIR [RUNS]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/dev")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 9
quivenly = os.path.join(build, "app", "quivenly")
minimal = os.path.join(build, "bench", "window", "minimal_webview")
page = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app", "page", "index.html")


def start_display():
    for n in range(120, 200):
        if not os.path.exists(f"/tmp/.X{n}-lock"):
            xvfb = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.5)
            wm = subprocess.Popen(["openbox"], env=dict(os.environ, DISPLAY=f":{n}"),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.5)
            return f":{n}", [wm, xvfb]
    raise SystemExit("no free display number")


def one(argv, env):
    t0 = time.monotonic()
    r = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=30)
    wall = (time.monotonic() - t0) * 1000
    for line in r.stdout.decode().splitlines():
        if line.startswith("launch_ready_ms "):
            return int(line.split()[1]), wall
    raise SystemExit(f"{argv[0]} printed no launch_ready_ms (status {r.returncode})")


def main():
    display, procs = start_display()
    home = tempfile.mkdtemp(prefix="qv-launch-")
    try:
        run_dir = os.path.join(home, "run")
        os.mkdir(run_dir, 0o700)
        env = dict(os.environ, DISPLAY=display, HOME=home, XDG_RUNTIME_DIR=run_dir,
                   XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_DATA_HOME=os.path.join(home, "data"),
                   QUIVENLY_CONFIG_DIR=os.path.join(home, "qv"), QUIVENLY_LOG_DIR=os.path.join(home, "logs"))
        ours, ref, ours_wall, ref_wall = [], [], [], []
        one([quivenly, "--bench-launch"], env)  # warm the caches of both once
        one([minimal, page], env)
        for _ in range(runs):
            ms, wall = one([quivenly, "--bench-launch"], env)
            ours.append(ms)
            ours_wall.append(wall)
            ms, wall = one([minimal, page], env)
            ref.append(ms)
            ref_wall.append(wall)
        mo, mr = statistics.median(ours), statistics.median(ref)
        print(f"quivenly --bench-launch  median {mo:.0f} ms  (wall {statistics.median(ours_wall):.0f} ms)  {ours}")
        print(f"minimal_webview          median {mr:.0f} ms  (wall {statistics.median(ref_wall):.0f} ms)  {ref}")
        # quivenly's mark is taken in the launcher before it runs
        # quivenly-window, so its figure includes loading the window
        # libraries; the reference starts its clock after loading them. The
        # wall-clock ratio (spawn to report) counts both the same way.
        print(f"ratio {mo / mr:.2f}  wall ratio {statistics.median(ours_wall) / statistics.median(ref_wall):.2f}")
    finally:
        for p in procs:
            p.terminate()
            p.wait()
        shutil.rmtree(home, ignore_errors=True)


main()
