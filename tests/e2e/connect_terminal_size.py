"""`quivenly connect` under a terminal of 132x50 tells the device that size
(Telnet NAWS, seen by the device simulator, and the new size when the
terminal is resized; the SSH pty request, seen by `stty size` behind
OpenSSH's sshd)."""
import fcntl
import os
import pty
import select
import signal
import struct
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402

BIN = os.environ.get("QUIVENLY_BIN", "quivenly")


def set_size(fd, cols, rows):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))


class TerminalSize(unittest.TestCase):
    def test_the_terminal_size_reaches_the_device_and_follows_it(self):
        with peers.devsim("--mode", "ios", "--privileged") as dev, \
                tempfile.TemporaryDirectory(prefix="qv-size-") as d:
            pid, fd = pty.fork()
            if pid == 0:
                set_size(0, 132, 50)
                os.environ.update(QUIVENLY_CONFIG_DIR=d, QUIVENLY_LOG_DIR=os.path.join(d, "logs"))
                os.execv(BIN, [BIN, "connect", "--protocol", "telnet", "--host", "127.0.0.1",
                               "--port", str(dev.port), "--no-log"])
            try:
                seen = b""
                end = time.monotonic() + 10
                while b"R1#" not in seen and time.monotonic() < end:
                    if select.select([fd], [], [], 0.2)[0]:
                        seen += os.read(fd, 4096)
                self.assertIn(b"R1#", seen)
                sizes = lambda: [(e["cols"], e["rows"]) for e in dev.journal.events("naws")]  # noqa: E731
                dev.journal.wait_for("naws")
                self.assertEqual(sizes()[:1], [(132, 50)])
                set_size(fd, 100, 40)   # the kernel signals the terminal's foreground group
                end = time.monotonic() + 5
                while sizes()[-1] != (100, 40) and time.monotonic() < end:  # the kernel's signal, then NAWS
                    if select.select([fd], [], [], 0.1)[0]:
                        os.read(fd, 4096)
                self.assertEqual(sizes()[-1], (100, 40))
                self.assertNotIn((80, 24), sizes())
            finally:
                os.kill(pid, signal.SIGTERM)
                os.waitpid(pid, 0)
                os.close(fd)

    def test_the_ssh_pty_request_has_the_terminal_size(self):
        with peers.sshd() as srv, tempfile.TemporaryDirectory(prefix="qv-size-") as d:
            pid, fd = pty.fork()
            if pid == 0:
                set_size(0, 132, 50)
                os.environ.update(QUIVENLY_CONFIG_DIR=d, QUIVENLY_LOG_DIR=os.path.join(d, "logs"))
                os.environ.pop("SSH_AUTH_SOCK", None)
                os.execv(BIN, [BIN, "connect", "--host", srv.host, "--port", str(srv.port), "--user", srv.user,
                               "--password", srv.password, "--trust-host-key", "--no-log", "--pty", "force",
                               "--cmd", "stty size"])
            seen = b""
            end = time.monotonic() + 20
            while b"50 132" not in seen and time.monotonic() < end:
                if select.select([fd], [], [], 0.2)[0]:
                    try:
                        chunk = os.read(fd, 4096)
                    except OSError:
                        break
                    if not chunk:
                        break
                    seen += chunk
            os.waitpid(pid, 0)
            os.close(fd)
            # The command's own pty ends its line in CR LF, which this
            # terminal shows as CR CR LF.
            self.assertRegex(seen, rb"\r\n50 132\r+\n")


if __name__ == "__main__":
    unittest.main()
