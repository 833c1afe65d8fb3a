#!/usr/bin/python3
"""Starts test peers and makes sure they stop.

As a library (Python tests run by ctest):

    import peers
    with peers.devsim("--mode", "ios", "--login", "admin:pw") as dev:
        c = peers.TelnetClient(dev.host, dev.port)
        c.read_until(b"Username: ")
        ...
        dev.journal.lines()

As a program (for gtest, see peer_process.hpp):

    python3 peers.py KIND [ARGS...]

starts one peer (KIND: devsim, sshd, pty_pair, telnetd, keyring), waits until it
answers, prints its JSON line with "supervisor_pid" added and then watches:
when its standard input closes, its parent goes away, it gets SIGTERM or
--max-seconds pass, it kills everything it started, by pid, and exits.
"""
import atexit
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

PEERS_DIR = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, PEERS_DIR)
import peer_common  # noqa: E402

PYTHON = "/usr/bin/python3"
SKIP_CODE = 77
SCRIPTS = {
    "devsim": "devsim.py",
    "sshd": "sshd_fixture.py",
    "pty_pair": "pty_pair.py",
    "telnetd": "telnetd_fixture.py",
    "keyring": "keyring_fixture.py",
    "http_page": "http_page.py",
}


class PeerUnavailable(Exception):
    """A peer cannot run here (a program is missing or refused to start)."""


def require_peers():
    return os.environ.get("QUIVENLY_TEST_REQUIRE_PEERS") == "1"


def skip(reason):
    """Ends a Python e2e test as skipped (ctest SKIP_RETURN_CODE), or as a
    failure when QUIVENLY_TEST_REQUIRE_PEERS=1."""
    if require_peers():
        print(f"FAIL: peer required but unavailable: {reason}", file=sys.stderr)
        sys.exit(1)
    print(f"SKIP: {reason}", file=sys.stderr)
    sys.exit(SKIP_CODE)


def need_programs(*paths):
    """Skips (or fails, see skip) unless every program is installed."""
    missing = [p for p in paths if not (os.path.isabs(p) and os.access(p, os.X_OK))
               and shutil.which(p) is None]
    if missing:
        skip("not installed: " + ", ".join(missing) + " (scripts/test installs them)")


_live = []


def _stop_all():
    for peer in list(_live):
        peer.stop()


atexit.register(_stop_all)


def _on_signal(signum, _frame):
    _stop_all()
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)


for _sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    if signal.getsignal(_sig) in (signal.SIG_DFL, signal.default_int_handler):
        signal.signal(_sig, _on_signal)


class Journal:
    """Reads a devsim journal (one JSON object per line)."""

    def __init__(self, path):
        self.path = path

    def events(self, event=None, **match):
        out = []
        try:
            with open(self.path, encoding="utf-8") as f:
                for raw in f:
                    if not raw.endswith("\n"):
                        break      # a line still being written
                    rec = json.loads(raw)
                    if event is not None and rec.get("event") != event:
                        continue
                    if all(rec.get(k) == v for k, v in match.items()):
                        out.append(rec)
        except FileNotFoundError:
            pass
        return out

    def lines(self, **match):
        """Command lines the device received, in order."""
        return [e["line"] for e in self.events("line", **match)]

    def received(self, conn=None):
        """Every byte that reached the device (after Telnet decoding)."""
        evs = self.events("data", dir="in") if conn is None else self.events("data", dir="in", conn=conn)
        return b"".join(e["data"].encode("latin-1") for e in evs)

    def sent(self, conn=None):
        evs = self.events("data", dir="out") if conn is None else self.events("data", dir="out", conn=conn)
        return b"".join(e["data"].encode("latin-1") for e in evs)

    def wait_for(self, event, timeout=5.0, **match):
        """The first matching event, waiting up to timeout seconds for it."""
        end = time.monotonic() + timeout
        while True:
            found = self.events(event, **match)
            if found:
                return found[0]
            if time.monotonic() >= end:
                raise AssertionError(f"no {event} {match} in {self.path} within {timeout}s")
            time.sleep(0.02)


class Peer:
    """One started peer. The program prints one JSON line once it answers;
    its members are available as attributes and by key."""

    def __init__(self, argv, ready_timeout=30.0, workdir=None, env=None):
        self.argv = argv
        self.workdir = workdir
        # Already unlinked: nothing is left behind even if the test is killed.
        self.stderr_file = tempfile.TemporaryFile(prefix="qv-peer-")
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.stderr_file, start_new_session=True,
                                     env=env, close_fds=True)
        _live.append(self)
        try:
            line = self._read_line(ready_timeout)
            self.info = json.loads(line)
        except Exception as e:
            err = self.stderr_text()
            self.stop()
            raise PeerUnavailable(f"{' '.join(argv)}: {e}\n{err}") from None
        if "error" in self.info:
            err = self.info["error"]
            self.stop()
            raise PeerUnavailable(err)
        self.pid = self.info.get("pid", self.proc.pid)
        self.journal = Journal(self.info["journal"]) if self.info.get("journal") else None

    def _read_line(self, timeout):
        fd = self.proc.stdout.fileno()
        buf = b""
        end = time.monotonic() + timeout
        while b"\n" not in buf:
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"no ready line within {timeout}s")
            r, _, _ = select.select([fd], [], [], left)
            if r:
                chunk = os.read(fd, 4096)
                if not chunk:
                    raise RuntimeError(f"exited with status {self.proc.wait()} before it was ready")
                buf += chunk
        return buf.split(b"\n", 1)[0].decode()

    def __getattr__(self, name):
        info = self.__dict__.get("info", {})
        if name in info:
            return info[name]
        raise AttributeError(name)

    def __getitem__(self, key):
        return self.info[key]

    def stderr_text(self):
        try:
            self.stderr_file.seek(0)
            return self.stderr_file.read().decode("utf-8", "replace")[-4000:]
        except (OSError, ValueError):
            return ""

    def stop(self):
        """Asks the peer to stop (it kills what it started), then kills by
        pid whatever of its tree is left, and its process group."""
        if self in _live:
            _live.remove(self)
        tree = peer_common.descendants(self.proc.pid)
        if self.proc.poll() is None:
            try:
                os.kill(self.proc.pid, signal.SIGTERM)
                self.proc.wait(timeout=3)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                pass
        for pid in tree:
            if peer_common._alive(pid):
                peer_common.kill_tree(pid, grace=0.5)
        peer_common.kill_tree(self.proc.pid, grace=0.5)
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        self.proc.wait()
        for f in (self.proc.stdin, self.proc.stdout):
            try:
                f.close()
            except OSError:
                pass
        self.stderr_file.close()
        if self.workdir:
            shutil.rmtree(self.workdir, ignore_errors=True)
            self.workdir = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def _script(kind):
    return os.path.join(PEERS_DIR, SCRIPTS[kind])


def start(kind, *args, **kw):
    """Starts any peer: start("devsim", "--mode", "junos")."""
    return Peer([PYTHON, _script(kind)] + [str(a) for a in args], **kw)


def devsim(*args, journal=True, **kw):
    """devsim on a Telnet port of its own choosing, unless args pick --stdio
    or --pty; a journal in a fresh temp dir unless one is given."""
    args = [str(a) for a in args]
    workdir = None
    if journal and "--journal" not in args:
        workdir = tempfile.mkdtemp(prefix="qv-devsim-")
        args += ["--journal", os.path.join(workdir, "journal.jsonl")]
    if not any(a in args for a in ("--telnet", "--stdio", "--pty")):
        args = ["--telnet", "0"] + args
    if "--pty" in args and "--link" not in args:
        workdir = workdir or tempfile.mkdtemp(prefix="qv-devsim-")
        args += ["--link", os.path.join(workdir, "tty")]
    if workdir:
        # devsim removes it when it ends, even when this test was killed.
        args += ["--remove-dir", workdir]
    return Peer([PYTHON, _script("devsim")] + args, workdir=workdir, **kw)


def sshd(*args, **kw):
    need_programs("/usr/sbin/sshd", "ssh-keygen")
    return start("sshd", *args, **kw)


def pty_pair(*args, **kw):
    need_programs("socat")
    return start("pty_pair", *args, **kw)


def telnetd(*args, **kw):
    need_programs("socat", "/usr/sbin/telnetd")
    return start("telnetd", *args, **kw)


def keyring(*args, **kw):
    need_programs("dbus-daemon", "gnome-keyring-daemon", "secret-tool")
    return start("keyring", *args, **kw)


class RefusingPort:
    """A loopback port where every connection is refused, for as long as the
    object lives: the socket stays bound without listening, so a peer another
    test starts at the same time cannot be handed the same port."""

    def __init__(self, host="127.0.0.1"):
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._sock.bind((host, 0))
        self.port = self._sock.getsockname()[1]

    def close(self):
        self._sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def api_request(port, token, method, path, body=None, timeout=60):
    """One call of the local API on 127.0.0.1:port: (status, decoded JSON
    body), an error status included."""
    import urllib.error
    import urllib.request
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, method=method,
                                 headers={"Authorization": "Bearer " + token})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return r.status, json.loads(r.read())
    except urllib.error.HTTPError as e:
        return e.code, json.loads(e.read())


def alive(pid):
    return peer_common._alive(pid)


def processes_mentioning(text):
    """Pids whose command line holds text (to prove nothing was left behind)."""
    out = []
    needle = text.encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                if needle in f.read() and alive(int(entry)):
                    out.append(int(entry))
        except OSError:
            pass
    return out


# --- small clients for tests ----------------------------------------------

class TelnetClient:
    """A minimal Telnet client: agrees to NAWS and TTYPE (answering with the
    given size and name), accepts the server's ECHO and SGA, refuses the rest,
    and keeps option bytes out of what read_until returns."""

    def __init__(self, host, port, cols=80, rows=24, ttype="XTERM", timeout=10.0):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.cols, self.rows, self.ttype = cols, rows, ttype
        self.buf = b""
        self.raw = b""
        self._pending = b""
        self.closed = False

    def send(self, data):
        if isinstance(data, str):
            data = data.encode()
        self.sock.sendall(data.replace(b"\xff", b"\xff\xff"))

    def send_raw(self, data):
        self.sock.sendall(data)

    def line(self, text):
        self.send(text.encode() + b"\r\n")

    def _reply(self, data):
        # The server may already have hung up (a dropped line): answers to
        # its last options then go nowhere, which is not the test's concern.
        try:
            self.sock.sendall(data)
        except OSError:
            pass   # recv reports the end of the connection

    def _answer(self, cmd, opt):
        IAC, DO, DONT, WILL, WONT = 255, 253, 254, 251, 252
        if cmd == DO:
            if opt in (24, 31):
                self._reply(bytes([IAC, WILL, opt]))
                if opt == 31:
                    self._reply(bytes([IAC, 250, 31, self.cols >> 8, self.cols & 255,
                                             self.rows >> 8, self.rows & 255, IAC, 240]))
            else:
                self._reply(bytes([IAC, WONT, opt]))
        elif cmd == WILL:
            self._reply(bytes([IAC, DO if opt in (1, 3) else DONT, opt]))

    def _absorb(self, chunk):
        self.raw += chunk
        data = self._pending + chunk
        self._pending = b""
        i = 0
        while i < len(data):
            b = data[i]
            if b != 255:
                self.buf += bytes([b])
                i += 1
                continue
            if i + 1 >= len(data):
                self._pending = data[i:]
                return
            cmd = data[i + 1]
            if cmd == 255:
                self.buf += b"\xff"
                i += 2
            elif cmd in (251, 252, 253, 254):
                if i + 2 >= len(data):
                    self._pending = data[i:]
                    return
                self._answer(cmd, data[i + 2])
                i += 3
            elif cmd == 250:
                end = data.find(b"\xff\xf0", i)
                if end < 0:
                    self._pending = data[i:]
                    return
                if data[i + 2:i + 4] == b"\x18\x01":   # TTYPE SEND
                    self._reply(b"\xff\xfa\x18\x00" + self.ttype.encode() + b"\xff\xf0")
                i = end + 2
            else:
                i += 2

    def read_until(self, pattern, timeout=5.0):
        """Reads until pattern (bytes, or a compiled bytes regex) is in the
        data; returns the data up to and including it and keeps the rest."""
        end = time.monotonic() + timeout
        while True:
            if isinstance(pattern, bytes):
                k = self.buf.find(pattern)
                stop = k + len(pattern) if k >= 0 else -1
            else:
                m = pattern.search(self.buf)
                stop = m.end() if m else -1
            if stop >= 0:
                out, self.buf = self.buf[:stop], self.buf[stop:]
                return out
            left = end - time.monotonic()
            if left <= 0 or self.closed:
                raise AssertionError(f"{pattern!r} not seen; got {self.buf[-500:]!r}")
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                self.closed = True
                continue
            self._absorb(chunk)

    def read_for(self, seconds):
        """Everything that arrives within seconds (for 'nothing arrives')."""
        end = time.monotonic() + seconds
        while time.monotonic() < end and not self.closed:
            self.sock.settimeout(max(0.001, end - time.monotonic()))
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                break
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                self.closed = True
                break
            self._absorb(chunk)
        out, self.buf = self.buf, b""
        return out

    def wait_closed(self, timeout=5.0):
        """True once the server has closed the connection (data is kept)."""
        end = time.monotonic() + timeout
        while not self.closed and time.monotonic() < end:
            self.sock.settimeout(max(0.001, end - time.monotonic()))
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                break
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                self.closed = True
                break
            self._absorb(chunk)
        return self.closed

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Lrzsz:
    """Runs an lrzsz program (sz, rz, sb, rb, sx, rx) on one end of a pty
    pair. Its standard input and output are pipes that threads relay to the
    tty: lrzsz resets the line with a flush when it exits, which on a pty
    can drop its last bytes (the ZMODEM "OO") before the other side reads
    them."""

    def __init__(self, argv, tty_path, cwd=None):
        self.fd = os.open(tty_path, os.O_RDWR | os.O_NOCTTY)
        self.proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, start_new_session=True)
        self._stop = False
        self._threads = [threading.Thread(target=self._to_proc, daemon=True),
                         threading.Thread(target=self._from_proc, daemon=True)]
        for t in self._threads:
            t.start()

    def _to_proc(self):
        # Once the program has gone the line is still read and dropped, as a
        # device's port keeps receiving: the relay behind the tty must not
        # fill up and hold back what the program said last (a cancel).
        feeding = True
        while not self._stop:
            r, _, _ = select.select([self.fd], [], [], 0.05)
            if feeding and self.proc.poll() is not None:
                feeding = False
            if r:
                try:
                    data = os.read(self.fd, 65536)
                except OSError:
                    return
                if not feeding:
                    continue
                try:
                    self.proc.stdin.write(data)
                    self.proc.stdin.flush()
                except (OSError, ValueError):
                    feeding = False

    def _from_proc(self):
        out = self.proc.stdout.fileno()
        while True:
            data = os.read(out, 65536)
            if not data:
                return
            while data:
                n = os.write(self.fd, data)
                data = data[n:]

    def wait(self, timeout=20.0):
        try:
            rc = self.proc.wait(timeout=timeout)
        finally:
            self.stop()
        return rc

    def stop(self):
        if self.proc.poll() is None:
            peer_common.kill_tree(self.proc.pid)
            self.proc.wait()
        self._threads[1].join(timeout=2)
        self._stop = True
        self._threads[0].join(timeout=2)
        for f in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                f.close()
            except (OSError, ValueError):
                pass
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1


# --- supervisor program ----------------------------------------------------

def supervise(argv):
    if not argv or argv[0] not in SCRIPTS:
        print("usage: peers.py {" + ",".join(SCRIPTS) + "} [ARGS...]", file=sys.stderr)
        return 2
    kind, args = argv[0], argv[1:]
    max_seconds = 600.0
    for i, a in enumerate(args):
        if a == "--max-seconds" and i + 1 < len(args):
            max_seconds = float(args[i + 1])
    workdir = None
    if kind == "devsim" and "--journal" not in args:
        workdir = tempfile.mkdtemp(prefix="qv-devsim-")
        args += ["--journal", os.path.join(workdir, "journal.jsonl"), "--remove-dir", workdir]
    if kind == "devsim" and not any(a in args for a in ("--telnet", "--stdio", "--pty")):
        args = ["--telnet", "0"] + args
    child = subprocess.Popen([PYTHON, _script(kind)] + args, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE)

    def cleanup():
        peer_common.kill_tree(os.getpid(), include_self=False)
        if workdir:
            shutil.rmtree(workdir, ignore_errors=True)

    peer_common.on_exit(cleanup)
    peer_common.start_lifetime(max_seconds + 5)
    line = child.stdout.readline()
    if not line:
        peer_common.emit_ready({"error": f"{kind} exited with status {child.wait()} before it was ready"})
        peer_common.finish(1)
    info = json.loads(line)
    info["supervisor_pid"] = os.getpid()
    peer_common.emit_ready(info)
    if "error" in info:
        peer_common.finish(1)
    # Standard input closing means the starter is gone (or done with us).
    stdin_open = True
    while True:
        fds = [sys.stdin.fileno()] if stdin_open else []
        r, _, _ = select.select(fds, [], [], 0.2)
        if r and not os.read(sys.stdin.fileno(), 4096):
            if os.isatty(sys.stdin.fileno()):
                stdin_open = False
            else:
                peer_common.finish(0)
        if child.poll() is not None:
            peer_common.finish(0)


if __name__ == "__main__":
    sys.exit(supervise(sys.argv[1:]))
