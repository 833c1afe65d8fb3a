"""A serial session through the local API of a headless instance, on the
device simulator's pty: DELETE answers once the port is released, so the
same device opens again at once, and break durations outside 250..5000 ms
are refused naming the value sent."""
import os
import sys
import unittest

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402
from api_typing import Headless  # noqa: E402


class SerialOverTheApi(unittest.TestCase):
    def setUp(self):
        self.headless = Headless("--allow-write")
        self.addCleanup(self.headless.stop)
        self.call = self.headless.call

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
