"""The real Telnet server (inetutils telnetd behind socat): a shell that sees
the terminal type the client negotiated, and devsim behind telnetd."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402

peers.need_programs("socat", "/usr/sbin/telnetd")


class RealTelnetd(unittest.TestCase):
    def test_shell_sees_negotiated_terminal_type_and_size(self):
        with peers.telnetd() as t, peers.TelnetClient(t.host, t.port, cols=100, rows=20,
                                                      ttype="XTERM") as c:
            c.read_until(b"qtest$ ")
            c.line("echo T=$TERM; stty size")
            # readline may redraw the prompt first; wait for the answer itself
            out = c.read_until(re.compile(rb"T=\S+\r\n\d+ \d+\r\n"))
            self.assertIn(b"T=xterm\r\n20 100\r\n", out)

    def test_devsim_behind_telnetd(self):
        with peers.telnetd("--devsim-args", "--mode ios --login admin:pw") as t, \
                peers.TelnetClient(t.host, t.port) as c:
            c.read_until(b"Username: ")
            c.line("admin")
            c.read_until(b"Password: ")
            c.line("pw")
            c.read_until(b"R1>")
            self.assertEqual(t.journal.lines(), ["admin", "pw"])


if __name__ == "__main__":
    unittest.main()
