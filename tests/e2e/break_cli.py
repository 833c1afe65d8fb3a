"""quivenly break through the local API of a running headless instance: a
Telnet session gets exactly one IAC BRK, an unknown id is the API's 404,
and an id with blanks, CR and LF reaches the API percent-encoded in one
path segment, never as a header of its own."""
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402

BIN = os.environ.get("QUIVENLY_BIN", "quivenly")
TOKEN = "qv-break-token"


def env_for(config_dir, **extra):
    e = dict(os.environ, QUIVENLY_CONFIG_DIR=config_dir, QUIVENLY_LOG_DIR=os.path.join(config_dir, "logs"))
    for k in ("QUIVENLY_API_TOKEN", "QUIVENLY_API_PORT", "QUIVENLY_API_HOST"):
        e.pop(k, None)
    e.update(extra)
    return e


def run(args, env, timeout=40):
    r = subprocess.run([BIN, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=timeout, env=env, check=False)
    return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


class Headless:
    def __init__(self, config_dir):
        self.proc = subprocess.Popen([BIN, "--headless", "--port", "0", "--json", "--allow-write"],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=env_for(config_dir, QUIVENLY_API_TOKEN=TOKEN))
        line = self.proc.stdout.readline()
        if not line:
            raise AssertionError("headless did not start: " + self.proc.stderr.read().decode(errors="replace"))
        self.port = json.loads(line)["port"]

    def call(self, method, path, body=None):
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", method=method,
                                     data=json.dumps(body).encode() if body is not None else None,
                                     headers={"Authorization": "Bearer " + TOKEN})
        try:
            with urllib.request.urlopen(req, timeout=40) as r:
                return r.status, r.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode()

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.communicate()


class BreakThroughApi(unittest.TestCase):
    def test_break_reaches_a_telnet_session_once_and_unknown_ids_fail(self):
        with peers.devsim("--mode", "ios") as dev, tempfile.TemporaryDirectory(prefix="qv-break-") as d:
            api = Headless(d)
            try:
                code, body = api.call("POST", "/v1/sessions", {"protocol": "telnet", "host": "127.0.0.1",
                                                              "port": dev.port, "logEnabled": False})
                self.assertEqual(code, 200, body)
                sid = json.loads(body)["id"]
                env = env_for(d, QUIVENLY_API_TOKEN=TOKEN, QUIVENLY_API_PORT=str(api.port))

                status, out, err = run(["break", sid], env)
                self.assertEqual(status, 0, err)
                self.assertEqual(json.loads(out), {"ok": True, "transport": "Telnet", "duration_ms": 300,
                                                   "detail": "Break sent."})
                dev.journal.wait_for("break")
                self.assertEqual(len(dev.journal.events("break")), 1)

                status, out, err = run(["break", "no-such-session"], env)
                self.assertEqual((status, out), (1, ""))
                self.assertEqual(err, 'break failed (404): {"error":"That session is not open."}\n')
            finally:
                api.stop()

    def test_nothing_listening(self):
        with tempfile.TemporaryDirectory(prefix="qv-break-") as d:
            refusing = peers.RefusingPort()
            self.addCleanup(refusing.close)
            port = refusing.port
            status, out, err = run(["break", "S1"], env_for(d, QUIVENLY_API_TOKEN="t", QUIVENLY_API_PORT=str(port)))
            self.assertEqual((status, out), (1, ""))
            self.assertTrue(err.startswith("Could not reach the local API: Connection refused"), err)

    def test_odd_ids_and_durations_reach_the_api_as_sent(self):
        # A stand-in API that records each request and answers 404.
        srv = socket.socket()
        srv.bind(("127.0.0.1", 0))
        srv.listen(4)
        seen = []

        def serve():
            while True:
                try:
                    c, _ = srv.accept()
                except OSError:
                    return
                data = b""
                while b"\r\n\r\n" not in data or not data.endswith(b"}"):
                    chunk = c.recv(4096)
                    if not chunk:
                        break
                    data += chunk
                seen.append(data)
                c.sendall(b'HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n{"error":"nope"}')
                c.close()

        threading.Thread(target=serve, daemon=True).start()
        try:
            with tempfile.TemporaryDirectory(prefix="qv-break-") as d:
                env = env_for(d, QUIVENLY_API_TOKEN="t", QUIVENLY_API_PORT=str(srv.getsockname()[1]))
                cases = [(["a b\r\nX: y"], b"/v1/sessions/a%20b%0D%0AX%3A%20y/break", b'{"durationMs":300}'),
                         (["S1", "--ms", "1000"], b"/v1/sessions/S1/break", b'{"durationMs":1000}'),
                         (["S1", "--break-ms", "50"], b"/v1/sessions/S1/break", b'{"durationMs":50}'),
                         (["S1", "--ms", "-5"], b"/v1/sessions/S1/break", b'{"durationMs":300}')]
                for args, path, body in cases:
                    with self.subTest(args=args):
                        seen.clear()
                        status, out, err = run(["break", *args], env)
                        self.assertEqual((status, err), (1, 'break failed (404): {"error":"nope"}\n'))
                        head, _, sent_body = seen[0].partition(b"\r\n\r\n")
                        lines = head.split(b"\r\n")
                        self.assertEqual(lines[0], b"POST " + path + b" HTTP/1.1")
                        self.assertEqual(lines[1:], [b"Host: 127.0.0.1", b"Authorization: Bearer t",
                                                     b"Content-Length: %d" % len(body), b"Connection: close"])
                        self.assertEqual(sent_body, body)
        finally:
            srv.close()

    def test_usage_and_api_off(self):
        with tempfile.TemporaryDirectory(prefix="qv-break-") as d:
            status, out, err = run(["break"], env_for(d))
            self.assertEqual((status, out, err), (2, "", "Usage: quivenly break SESSION_ID [--ms 300]\n"))
            self.assertFalse(os.path.exists(os.path.join(d, "settings.json")))
            status, out, err = run(["break", "S1"], env_for(d))
            self.assertEqual((status, out), (1, ""))
            self.assertEqual(err, "quivenly break talks to an open session through the local API. Turn the API on "
                                  "in Settings, or set QUIVENLY_API_TOKEN.\n")


if __name__ == "__main__":
    try:
        unittest.main()
    except peers.PeerUnavailable as e:
        peers.skip(str(e))
