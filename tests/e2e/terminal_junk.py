"""What a real shell's escape sequences leave in `quivenly connect`'s output
and in the session log: bash behind inetutils telnetd sets a window title in
its prompt and runs `tput sgr0`; neither the title nor the designator of
ESC ( B may show up as text."""
import glob
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402

BIN = os.environ.get("QUIVENLY_BIN", "quivenly")

# A title in the prompt, as Debian's bashrc sets it for xterm.
LINES = (b"PS1='\\[\\e]0;qv@host: ~\\a\\]qv@host:~$ '\n"
         b"echo QV-ONE\n"
         b"tput sgr0; echo QV-TWO\n"
         b"exit\n")


class TerminalJunk(unittest.TestCase):
    def test_titles_and_designators_leave_no_text(self):
        with peers.telnetd() as t, tempfile.TemporaryDirectory(prefix="qv-junk-") as d:
            env = dict(os.environ, QUIVENLY_CONFIG_DIR=d, QUIVENLY_LOG_DIR=os.path.join(d, "logs"), TERM="xterm")
            r = subprocess.run([BIN, "connect", "--protocol", "telnet", "--host", "127.0.0.1", "--port", str(t.port),
                                "--term", "xterm-256color"],
                               input=LINES, capture_output=True, timeout=60, env=env, check=False)
            out = r.stdout.decode(errors="replace")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("\nqv@host:~$ echo QV-ONE\n", out)
            self.assertIn("\nQV-TWO\n", out)
            self.assertNotIn("~qv@host:~$", out)
            self.assertNotIn("BQV-TWO", out)
            logs = [p for p in glob.glob(os.path.join(d, "logs", "*")) if not p.endswith("quivenly.log")]
            self.assertEqual(len(logs), 1, logs)
            with open(logs[0], encoding="utf-8", errors="replace") as f:
                log = f.read()
            self.assertIn("\nqv@host:~$ echo QV-ONE\n", log)
            self.assertIn("\nQV-TWO\n", log)
            self.assertNotIn("~qv@host:~$", log)
            self.assertNotIn("BQV-TWO", log)


if __name__ == "__main__":
    unittest.main()
