"""Lifetime, readiness and clean-up helpers shared by every test peer.

Each peer ends by itself: after --max-seconds, when the process that started
it goes away, or on SIGTERM/SIGINT. Whatever it started is killed by pid
(the whole descendant tree) before it exits, so nothing outlives a test.
"""
import json
import os
import signal
import socket
import sys
import threading
import time

_exit_hooks = []
_exit_lock = threading.Lock()
_exiting = False
_finisher = None


def on_exit(fn):
    """Registers fn to run once before the peer exits (last registered first)."""
    _exit_hooks.append(fn)


def finish(code=0):
    """Runs the exit hooks once and ends the process without unwinding threads."""
    global _exiting
    global _finisher
    with _exit_lock:
        first = not _exiting
        _exiting = True
        if first:
            _finisher = threading.get_ident()
    if not first:
        if threading.get_ident() == _finisher:
            return   # a signal during our own hooks: let them go on
        # Another thread is running the hooks and will end the process;
        # returning could end it first, with the hooks half done.
        while True:
            time.sleep(3600)
    # A hook stuck on a hung-up terminal must not keep the peer alive.
    timer = threading.Timer(10.0, lambda: os._exit(code))
    timer.daemon = True
    timer.start()
    for fn in reversed(_exit_hooks):
        try:
            fn()
        except Exception:  # clean-up must go on whatever one hook does
            pass
    try:
        sys.stdout.flush()
        sys.stderr.flush()
    except Exception:
        pass
    os._exit(code)


def start_lifetime(max_seconds, watch_parent=True):
    """Ends the process after max_seconds, or when its parent changes (the
    starter died and we were re-parented), or on SIGTERM/SIGINT/SIGHUP."""
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda *_: finish(0))
    parent = os.getppid()
    deadline = time.monotonic() + max_seconds if max_seconds > 0 else None

    def watch():
        while True:
            time.sleep(0.2)
            if deadline is not None and time.monotonic() >= deadline:
                print(f"{os.path.basename(sys.argv[0])}: --max-seconds reached, exiting",
                      file=sys.stderr)
                finish(0)
            if watch_parent and os.getppid() != parent:
                finish(0)

    threading.Thread(target=watch, daemon=True, name="lifetime").start()


def bounded(argv, max_seconds):
    """argv run under coreutils' timeout, so a server we start ends by itself
    even if we are killed before our own clean-up can run."""
    return ["timeout", "-k", "5", str(int(max_seconds) + 30)] + list(argv)


def child_pid(pid, timeout=5.0):
    """The one child of a wrapper process (the program under timeout)."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        kids = _children_map().get(pid, [])
        if kids:
            return kids[0]
        time.sleep(0.01)
    return pid


def emit_ready(info):
    """Prints the one JSON line that tells the starter where the peer is."""
    sys.stdout.write(json.dumps(info, sort_keys=True) + "\n")
    sys.stdout.flush()


def fail_ready(message, code=2):
    """Reports a peer that cannot start as a JSON line, then exits."""
    emit_ready({"error": message})
    print(message, file=sys.stderr)
    finish(code)


def free_port(host="127.0.0.1"):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.bind((host, 0))
        return s.getsockname()[1]
    finally:
        s.close()


def _children_map():
    kids = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read().decode("latin-1")
        except OSError:
            continue
        # The command name is in parentheses and may itself hold spaces.
        fields = stat[stat.rfind(")") + 2:].split()
        kids.setdefault(int(fields[1]), []).append(int(entry))
    return kids


def descendants(pid):
    """All live descendants of pid, found through /proc (children first)."""
    kids = _children_map()
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        for c in kids.get(p, []):
            out.append(c)
            todo.append(c)
    return out


def _alive(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            return f.read().split(b") ")[-1][:1] != b"Z"
    except OSError:
        return False


def kill_tree(pid, include_self=True, grace=1.0):
    """SIGTERM then SIGKILL to pid's descendants (and pid), by pid only."""
    # Deepest first, so each parent is still there to reap its children.
    victims = descendants(pid)[::-1] + ([pid] if include_self else [])
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for v in victims:
            try:
                os.kill(v, sig)
            except (ProcessLookupError, PermissionError):
                pass
        end = time.monotonic() + grace
        while time.monotonic() < end and any(_alive(v) for v in victims):
            time.sleep(0.02)
        # Anything forked meanwhile is caught on the second pass.
        victims = list(dict.fromkeys([d for v in victims for d in descendants(v)][::-1] + victims))
        if not any(_alive(v) for v in victims):
            return
