"""Keepalive values that cannot work, against the device simulator over
Telnet: given by the caller (the local API's open, `quivenly connect
--keepalive`) they refuse the open with the reason and the device is never
touched; in the saved settings they turn keepalive off for the session and
the open says so."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from api_typing import BIN, Headless, peers  # noqa: E402

INTERVAL_5 = "Keepalive interval must be from 10 to 600 seconds. 5 is outside that range."
MODE_PING = 'Keepalive mode "ping" is not protocol or cli.'


class KeepaliveValues(unittest.TestCase):
    def test_values_the_caller_gives_refuse_the_open(self):
        h = Headless()
        try:
            with peers.devsim("--mode", "ios") as dev:
                cases = [({"keepaliveEnabled": True, "keepaliveIntervalS": 5}, INTERVAL_5),
                         ({"keepaliveMode": " Ping "}, MODE_PING)]
                for extra, text in cases:
                    with self.subTest(extra=extra):
                        status, body = h.call("POST", "/v1/sessions", {
                            "protocol": "telnet", "host": "127.0.0.1", "port": dev.port, "logEnabled": False, **extra})
                        self.assertEqual(status, 502, body)
                        self.assertEqual(body["error"], text)
                # Keepalive off: an interval out of range is only clamped.
                status, body = h.call("POST", "/v1/sessions", {"protocol": "telnet", "host": "127.0.0.1",
                                                               "port": dev.port, "logEnabled": False,
                                                               "keepaliveIntervalS": 5})
                self.assertEqual(status, 200, body)
                # The open answers once its connection is made; the device
                # may note the connection a moment later.
                dev.journal.wait_for("connect")
                self.assertEqual(len(dev.journal.events("connect")), 1, "refused opens never connect")
        finally:
            h.stop()

    def test_connect_keepalive_5_is_refused(self):
        with peers.devsim("--mode", "ios") as dev, tempfile.TemporaryDirectory(prefix="qv-keepalive-") as d:
            env = dict(os.environ, QUIVENLY_CONFIG_DIR=d, QUIVENLY_LOG_DIR=os.path.join(d, "logs"))
            r = subprocess.run([BIN, "connect", "--protocol", "telnet", "--host", "127.0.0.1", "--port", str(dev.port),
                                "--no-log", "--keepalive", "5"], input=b"show clock\n", capture_output=True,
                               timeout=30, env=env, check=False)
            self.assertNotEqual(r.returncode, 0)
            self.assertIn(INTERVAL_5, r.stderr.decode())
            self.assertEqual(dev.journal.events("connect"), [])

    def test_a_saved_setting_turns_keepalive_off_with_a_notice(self):
        h = Headless()
        try:
            with open(os.path.join(h.dir, "settings.json"), "w", encoding="utf-8") as f:
                json.dump({"keepaliveDefault": True, "keepaliveMode": "ping"}, f)
            with peers.devsim("--mode", "ios") as dev:
                status, body = h.call("POST", "/v1/sessions", {"protocol": "telnet", "host": "127.0.0.1",
                                                               "port": dev.port, "logEnabled": False})
                self.assertEqual(status, 200, body)
                self.assertEqual(body["notice"], MODE_PING + " Keepalive is off for this session; fix the keepalive "
                                                             "settings.")
                self.assertEqual(body.get("keepaliveLabel", ""), "")
        finally:
            h.stop()


if __name__ == "__main__":
    unittest.main()
