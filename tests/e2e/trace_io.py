"""The I/O trace of `quivenly exec --trace-io` against the device simulator:
each rx and tx line of the program log carries the byte count of what went
over the wire, and the count matches the bytes it shows."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402

BIN = os.environ.get("QUIVENLY_BIN", "quivenly")
LINE = re.compile(r"trace \S+ (rx|tx) (\d+) (.*)$")


def unescape(text):
    return len(re.sub(rb"\\x[0-9a-f]{2}|\\[rnt\\]", b".", text.encode("latin-1")))


class TraceIo(unittest.TestCase):
    def test_rx_and_tx_lines_carry_their_byte_counts(self):
        with peers.devsim("--mode", "ios", "--privileged") as dev, \
                tempfile.TemporaryDirectory(prefix="qv-trace-") as d:
            env = dict(os.environ, QUIVENLY_CONFIG_DIR=d, QUIVENLY_LOG_DIR=os.path.join(d, "logs"))
            r = subprocess.run([BIN, "exec", "--host", "127.0.0.1", "--protocol", "telnet", "--port", str(dev.port),
                                "--no-log", "--trace-io", "--cmd", "show clock"],
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=60, env=env, check=False)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(os.path.join(d, "logs", "quivenly.log"), encoding="utf-8-sig") as f:
                found = [m.groups() for m in map(LINE.search, f.read().splitlines()) if m]
            self.assertIn("tx", [k for k, _, _ in found])
            self.assertIn("rx", [k for k, _, _ in found])
            for kind, count, data in found:
                self.assertEqual(int(count), unescape(data), (kind, count, data))
            self.assertIn(("tx", "11", "show clock\\r"), found)


if __name__ == "__main__":
    unittest.main()
