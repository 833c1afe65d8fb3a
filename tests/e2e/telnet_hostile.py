"""A hostile Telnet device on loopback: it flips options for ever (DO and
DONT TTYPE, WILL and WONT ECHO) and never reads a byte. The sessions that
talk to it through a headless instance must cost bounded memory while it
runs and give the memory back once they are closed."""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402

BIN = os.environ.get("QUIVENLY_BIN", "quivenly")
IAC, DO, DONT, WILL, WONT = 255, 253, 254, 251, 252
CYCLE = bytes([IAC, DO, 24, IAC, WILL, 1, IAC, DONT, 24, IAC, WONT, 1])
MB = 1024 * 1024


class FlippingDevice:
    """Accepts any number of connections; each gets the negotiation loop
    and nothing of what it is sent is ever read."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.stop = threading.Event()
        self.conns = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self.stop.is_set():
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            self.conns.append(c)
            threading.Thread(target=self._flood, args=(c,), daemon=True).start()

    def _flood(self, c):
        burst = CYCLE * 4096
        try:
            while not self.stop.is_set():
                c.sendall(burst)
        except OSError:
            pass

    def close(self):
        self.stop.set()
        self.sock.close()
        for c in self.conns:
            try:
                c.close()
            except OSError:
                pass


class Headless:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="qv-hostile-")
        self.token = "qv-hostile-token"
        env = dict(os.environ, QUIVENLY_CONFIG_DIR=self.dir, QUIVENLY_LOG_DIR=os.path.join(self.dir, "logs"),
                   QUIVENLY_API_TOKEN=self.token)
        self.proc = subprocess.Popen([BIN, "--headless", "--port", "0", "--json"], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                                     start_new_session=True)
        self.port = json.loads(self.proc.stdout.readline())["port"]

    def call(self, method, path, body=None):
        return peers.api_request(self.port, self.token, method, path, body, timeout=30)

    def rss(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmRSS:"))

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.communicate()
        shutil.rmtree(self.dir, ignore_errors=True)


class FlippingOptions(unittest.TestCase):
    def test_sessions_cost_bounded_memory_and_give_it_back(self):
        # (sessions, most growth while they run, most left after they close)
        for count, running_cap, after_cap in ((1, 24 * MB, 16 * MB), (10, 64 * MB, 24 * MB)):
            with self.subTest(sessions=count):
                dev = FlippingDevice()
                h = Headless()
                try:
                    time.sleep(0.3)
                    base = h.rss()
                    ids = []
                    for _ in range(count):
                        status, body = h.call("POST", "/v1/sessions", {
                            "protocol": "telnet", "host": "127.0.0.1", "port": dev.port, "logEnabled": False})
                        self.assertEqual(status, 200, body)
                        ids.append(body["id"])
                    peak = base
                    until = time.time() + 5
                    while time.time() < until:
                        peak = max(peak, h.rss())
                        time.sleep(0.1)
                    for sid in ids:
                        h.call("DELETE", f"/v1/sessions/{sid}")
                    time.sleep(1.5)
                    after = h.rss()
                    print(f"{count} session(s): base {base / MB:.1f} MB, peak {peak / MB:.1f} MB, "
                          f"after close {after / MB:.1f} MB", file=sys.stderr)
                    self.assertLess(peak - base, running_cap)
                    self.assertLess(after - base, after_cap)
                finally:
                    h.stop()
                    dev.close()


if __name__ == "__main__":
    unittest.main()
