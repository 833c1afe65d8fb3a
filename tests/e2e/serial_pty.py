"""Serial stand-ins: devsim on a pty it owns (it sees the line settings the
other side makes) and a socat pty pair that carries bytes and lrzsz."""
import hashlib
import os
import subprocess
import sys
import termios
import time
import unittest

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402


def set_line(fd, baud, bits, parity, stop, flow="none"):
    iflag, oflag, cflag, lflag, _, _, cc = termios.tcgetattr(fd)
    cflag &= ~(termios.CSIZE | termios.PARENB | termios.PARODD | termios.CSTOPB | termios.CRTSCTS)
    cflag |= {5: termios.CS5, 6: termios.CS6, 7: termios.CS7, 8: termios.CS8}[bits]
    if parity != "none":
        cflag |= termios.PARENB | (termios.PARODD if parity == "odd" else 0)
    if stop == 2:
        cflag |= termios.CSTOPB
    iflag &= ~(termios.IXON | termios.IXOFF)
    if flow == "rtscts":
        cflag |= termios.CRTSCTS
    elif flow == "xonxoff":
        iflag |= termios.IXON | termios.IXOFF
    speed = getattr(termios, f"B{baud}")
    termios.tcsetattr(fd, termios.TCSANOW, [iflag, oflag, cflag, lflag, speed, speed, cc])


def read_until(fd, want, timeout=5.0):
    out = b""
    end = time.monotonic() + timeout
    while want not in out:
        if time.monotonic() > end:
            raise AssertionError(f"{want!r} not seen in {out!r}")
        try:
            out += os.read(fd, 4096)
        except BlockingIOError:
            time.sleep(0.01)
    return out


class DevsimPty(unittest.TestCase):
    def test_simulator_sees_the_line_settings_the_client_sets(self):
        # Linux's pty driver keeps the speed, stop bits and flow control a
        # client sets but forces 8 data bits and no parity, so 7E2 arrives
        # as 8N2: the simulator reports what the line really holds.
        cases = [((9600, 7, "even", 2, "none"), (9600, 8, "none", 2, "none"), "9600 8N2"),
                 ((115200, 8, "none", 1, "rtscts"), (115200, 8, "none", 1, "rtscts"), "115200 8N1"),
                 ((1200, 8, "none", 2, "xonxoff"), (1200, 8, "none", 2, "xonxoff"), "1200 8N2")]
        with peers.devsim("--pty") as dev:
            fd = os.open(dev.link, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            try:
                for setting, seen, text in cases:
                    with self.subTest(text):
                        set_line(fd, *setting)
                        ev = dev.journal.wait_for("termios", text=text)
                        self.assertEqual((ev["baud"], ev["data_bits"], ev["parity"],
                                          ev["stop_bits"], ev["flow"]), seen)
                os.write(fd, b"\r")
                read_until(fd, b"R1>")
                os.write(fd, b"show clock\r")
                self.assertIn(b"*10:00:00.000 UTC", read_until(fd, b"R1>"))
            finally:
                os.close(fd)
            self.assertEqual(dev.journal.lines()[-1], "show clock")


class SocatPair(unittest.TestCase):
    def test_bytes_cross_binary_clean(self):
        with peers.pty_pair() as pair:
            a = os.open(pair.a, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            b = os.open(pair.b, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            try:
                payload = bytes(range(256)) * 4
                os.write(a, payload)
                got = b""
                end = time.monotonic() + 5
                while len(got) < len(payload) and time.monotonic() < end:
                    try:
                        got += os.read(b, 4096)
                    except BlockingIOError:
                        time.sleep(0.01)
                self.assertEqual(got, payload)
            finally:
                os.close(a)
                os.close(b)

    def test_zmodem_transfer_with_lrzsz(self):
        peers.need_programs("sz", "rz")
        with peers.pty_pair() as pair:
            send_dir, recv_dir = os.path.join(pair.dir, "send"), os.path.join(pair.dir, "recv")
            os.makedirs(send_dir)
            os.makedirs(recv_dir)
            src = os.path.join(send_dir, "blob.bin")
            with open(src, "wb") as f:
                f.write(os.urandom(30000))
            rz = peers.Lrzsz(["rz", "-y", "-q"], pair.b, cwd=recv_dir)
            sz = peers.Lrzsz(["sz", "-q", src], pair.a)
            self.assertEqual(sz.wait(), 0)
            self.assertEqual(rz.wait(), 0)
            with open(src, "rb") as f1, open(os.path.join(recv_dir, "blob.bin"), "rb") as f2:
                self.assertEqual(hashlib.sha256(f1.read()).digest(), hashlib.sha256(f2.read()).digest())


if __name__ == "__main__":
    unittest.main()
