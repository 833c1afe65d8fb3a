#!/usr/bin/python3
"""A socat pty pair with stable link names in a temp dir, for serial tests.

    python3 pty_pair.py [--dir DIR] [--max-seconds N]

prints {"a": DIR/ttyA, "b": DIR/ttyB, "a_path": /dev/pts/N, ...} once both
ends exist. Bytes written to one end come out of the other, binary-clean;
termios settings are per end (a baud rate set on A is not seen on B). Run
lrzsz on either end with lrzsz() from peers.py or `sz <B >B`.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peer_common  # noqa: E402


def main(argv):
    p = argparse.ArgumentParser(description="socat pty pair for tests.")
    p.add_argument("--dir", help="where the links go (default: a fresh temp dir, removed at exit)")
    p.add_argument("--max-seconds", type=float, default=600)
    opts = p.parse_args(argv)
    peer_common.start_lifetime(opts.max_seconds)
    socat = shutil.which("socat")
    if not socat:
        peer_common.fail_ready("socat is missing: install socat")
    own_dir = opts.dir is None
    d = opts.dir or tempfile.mkdtemp(prefix="qv-pty-")
    a, b = os.path.join(d, "ttyA"), os.path.join(d, "ttyB")
    log = os.path.join(d, "socat.log")
    logf = open(log, "wb")
    proc = subprocess.Popen(peer_common.bounded([socat, "-d", "-d", f"pty,raw,echo=0,link={a}",
                                                 f"pty,raw,echo=0,link={b}"], opts.max_seconds),
                            stdin=subprocess.DEVNULL,
                            stdout=logf, stderr=logf)

    def cleanup():
        peer_common.kill_tree(proc.pid)
        if own_dir:
            shutil.rmtree(d, ignore_errors=True)

    peer_common.on_exit(cleanup)
    deadline = time.monotonic() + 10
    while not (os.path.exists(a) and os.path.exists(b)
               and "starting data transfer loop" in open(log, errors="replace").read()):
        if proc.poll() is not None or time.monotonic() > deadline:
            peer_common.fail_ready("socat pty pair did not start: " + open(log, errors="replace").read())
        time.sleep(0.02)
    paths = re.findall(r"PTY is (\S+)", open(log, errors="replace").read())
    peer_common.emit_ready({"kind": "pty_pair", "a": a, "b": b,
                            "a_path": paths[0] if paths else os.path.realpath(a),
                            "b_path": paths[1] if len(paths) > 1 else os.path.realpath(b),
                            "pid": peer_common.child_pid(proc.pid), "dir": d, "log": log})
    proc.wait()
    peer_common.finish(0)


if __name__ == "__main__":
    main(sys.argv[1:])
