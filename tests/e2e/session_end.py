"""How sessions end through the faces, against the device simulator over
Telnet: an exit word typed through the local API ends the session instead of
signing in again, and one-shot runs (the API's exec route, `quivenly exec`)
end at the device's first hang-up with its reason, never reconnecting, even
when the profile asks for reconnects."""
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from api_typing import BIN, Headless, peers  # noqa: E402


def connects(dev):
    return len(dev.journal.events("connect"))


def wait_for(pred, timeout=10):
    until = time.time() + timeout
    while time.time() < until:
        if pred():
            return True
        time.sleep(0.05)
    return False


class SessionEnd(unittest.TestCase):
    def test_exit_through_the_api_ends_the_session(self):
        h = Headless()
        try:
            with peers.devsim("--mode", "ios") as dev:
                sid = h.open_telnet(dev.port)
                self.assertEqual(h.call("POST", "/v1/sessions/wait", {"id": sid, "pattern": "R1>", "timeoutMs": 8000})[0],
                                 200)
                self.assertEqual(h.call("POST", "/v1/sessions/send", {"id": sid, "data": "exit\n"}), (200, {"ok": True}))
                self.assertTrue(wait_for(lambda: h.call("GET", "/v1/sessions") == (200, [])))
                time.sleep(2.5)  # past the first reconnect delay
                self.assertEqual(h.call("GET", "/v1/sessions"), (200, []))
                self.assertEqual(connects(dev), 1)
        finally:
            h.stop()

    def test_api_exec_ends_at_the_first_hang_up(self):
        h = Headless()
        try:
            with peers.devsim("--mode", "ios", "--drop-on", "show clock") as dev:
                started = time.time()
                status, body = h.call("POST", "/v1/exec", {
                    "protocol": "telnet", "host": "127.0.0.1", "port": dev.port, "autoReconnect": True,
                    "logEnabled": False, "commands": ["show clock"], "timeoutMs": 30000})
                took = time.time() - started
                self.assertLess(took, 15, body)
                self.assertEqual(connects(dev), 1, body)
                self.assertEqual(status, 200, body)
                self.assertFalse(body["ok"])
                self.assertIn("dropped. Connection reset by peer", body["commands"][0]["matched_error"], body)
                self.assertEqual(h.call("GET", "/v1/sessions"), (200, []))
        finally:
            h.stop()

    def test_quivenly_exec_ends_at_the_first_hang_up(self):
        with peers.devsim("--mode", "ios", "--drop-on", "show clock") as dev, \
                tempfile.TemporaryDirectory(prefix="qv-end-") as d:
            env = dict(os.environ, QUIVENLY_CONFIG_DIR=d, QUIVENLY_LOG_DIR=os.path.join(d, "logs"))
            started = time.time()
            r = subprocess.run([BIN, "exec", "--host", "127.0.0.1", "--protocol", "telnet", "--port", str(dev.port),
                                "--no-log", "--auto-reconnect", "--timeout", "30", "--cmd", "show clock"],
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=60, env=env, check=False)
            self.assertLess(time.time() - started, 15, r.stderr)
            self.assertNotEqual(r.returncode, 0)
            self.assertIn("reset", (r.stdout + r.stderr).decode(errors="replace").lower())
            self.assertEqual(connects(dev), 1)


if __name__ == "__main__":
    unittest.main()
