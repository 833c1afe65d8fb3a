"""dumpcap on the loopback interface sees a session to a test peer: the
capture tool later network-tool tests rely on works here."""
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402

peers.need_programs("dumpcap")


class Capture(unittest.TestCase):
    def test_dumpcap_records_a_telnet_session_on_lo(self):
        with peers.devsim() as dev, tempfile.TemporaryDirectory(prefix="qv-cap-") as d:
            out = os.path.join(d, "lo.pcapng")
            cap = subprocess.Popen(["dumpcap", "-i", "lo", "-f", f"tcp port {dev.port}",
                                    "-c", "6", "-a", "duration:10", "-w", out],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   start_new_session=True)
            try:
                # "Capturing on" comes before the capture runs; the "File:"
                # line follows once the output file is open and packets count.
                err = b""
                end = time.monotonic() + 10
                while b"File:" not in err and time.monotonic() < end:
                    line = cap.stderr.readline()
                    if not line:
                        break
                    err += line
                self.assertIn(b"File:", err)
                with peers.TelnetClient(dev.host, dev.port) as c:
                    c.read_until(b"R1>")
                    c.line("show clock")
                    c.read_until(b"R1>")
                self.assertEqual(cap.wait(timeout=20), 0)
            finally:
                if cap.poll() is None:
                    cap.kill()
                cap.wait()
                cap.stderr.close()
            with open(out, "rb") as f:
                self.assertEqual(f.read(4), b"\x0a\x0d\x0d\x0a")   # pcapng section header


if __name__ == "__main__":
    unittest.main()
