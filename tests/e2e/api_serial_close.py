"""A serial session through the local API of a headless instance, on the
device simulator's pty: DELETE answers once the port is released, so the
same device opens again at once, and break durations outside 250..5000 ms
are refused naming the value sent."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402

BIN = os.environ.get("QUIVENLY_BIN", "quivenly")
TOKEN = "qv-serial-close-token"


class SerialOverTheApi(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qv-serial-close-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        env = dict(os.environ, QUIVENLY_CONFIG_DIR=self.dir, QUIVENLY_LOG_DIR=os.path.join(self.dir, "logs"),
                   QUIVENLY_API_TOKEN=TOKEN)
        self.proc = subprocess.Popen([BIN, "--headless", "--port", "0", "--json", "--allow-write"],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=env, start_new_session=True)
        self.addCleanup(self.stop)
        line = self.proc.stdout.readline()
        if not line:
            raise AssertionError("headless did not start: " + self.proc.stderr.read().decode(errors="replace"))
        self.port = json.loads(line)["port"]

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.communicate()

    def call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Authorization": "Bearer " + TOKEN})
        try:
            with urllib.request.urlopen(req, timeout=60) as r:
                return r.status, json.loads(r.read())
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read())

    def test_close_releases_the_port_and_breaks_are_checked(self):
        with peers.devsim("--pty", "--mode", "ios") as dev:
            profile = {"protocol": "serial", "serialPort": dev.link, "baud": 9600, "logEnabled": False}
            status, body = self.call("POST", "/v1/sessions", profile)
            self.assertEqual(status, 200, body)
            sid = body["id"]

            refusals = [
                ({"durationMs": -1}, "Break duration must be at least 250 ms so the device can see it. "
                                     "-1 ms is too short."),
                ({"durationMs": 4294967296}, "Break duration must be 5000 ms or less. 4294967296 ms would hold "
                                             "the line too long."),
            ]
            for sent, answer in refusals:
                with self.subTest(sent):
                    self.assertEqual(self.call("POST", f"/v1/sessions/{sid}/break", sent), (400, {"error": answer}))
            status, body = self.call("POST", f"/v1/sessions/{sid}/break", {"durationMs": 250})
            self.assertEqual((status, body.get("duration_ms")), (200, 250), body)

            # Closed and reopened at once, several times over.
            for _ in range(3):
                self.assertEqual(self.call("DELETE", f"/v1/sessions/{sid}"), (200, {"ok": True}))
                status, body = self.call("POST", "/v1/sessions", profile)
                self.assertEqual(status, 200, body)
                sid = body["id"]
            self.assertEqual(self.call("DELETE", f"/v1/sessions/{sid}"), (200, {"ok": True}))


if __name__ == "__main__":
    unittest.main()
