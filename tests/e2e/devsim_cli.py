"""devsim's vendor modes: prompts, modes, error lines and pagers, driven over
--stdio (the form sshd's ForceCommand runs) and over Telnet for the pager."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402


def transcript(mode, typed, *flags):
    r = subprocess.run([peers.PYTHON, os.path.join(peers.PEERS_DIR, "devsim.py"), "--stdio",
                        "--mode", mode, *flags], input=typed.encode(), stdout=subprocess.PIPE,
                       timeout=10, check=False)
    return r.stdout.decode(), r.returncode


class Modes(unittest.TestCase):
    def test_prompts_and_mode_changes(self):
        cases = [
            ("ios", "enable\ncisco\nconf t\ninterface Gi0/1\nexit\nend\n",
             ["R1>", "R1#", "Enter configuration commands, one per line.  End with CNTL/Z.",
              "R1(config)#", "R1(config-if)#", "R1(config)#", "R1#"]),
            ("junos", "configure\nexit\n",
             ["{master:0}\r\nuser@r1> ", "Entering configuration mode",
              "{master:0}[edit]\r\nuser@r1# ", "Exiting configuration mode", "user@r1> "]),
            ("linux", "whoami\nsudo whoami\nqv-sudo\n", ["qv@host:~$ ", "qv\r\n",
                                                         "[sudo] password for qv: ", "root\r\n"]),
        ]
        cases += [
            ("ios", "admin\npw\n", ["User Access Verification", "Username: ", "Password: ", "R1>"],
             ["--login", "admin:pw"]),
            ("junos", "lab\npw\n", ["login: ", "Password:", "--- JUNOS ", "lab@r1> "],
             ["--login", "lab:pw"]),
            ("linux", "qv\nbad\nqv\npw\n", ["host login: ", "Password: ", "Login incorrect",
                                             "host login: ", "qv@host:~$ "], ["--login", "qv:pw"]),
            ("ios", "show clock\n", ["Welcome to R1", "R1#"], ["--banner", "Welcome to R1",
                                                               "--privileged"]),
        ]
        for mode, typed, expected, *flags in cases:
            with self.subTest(mode=mode, flags=flags):
                out, _ = transcript(mode, typed, *(flags[0] if flags else []))
                pos = 0
                for want in expected:
                    k = out.find(want, pos)
                    self.assertGreaterEqual(k, 0, f"{want!r} after {pos} in {out!r}")
                    pos = k + len(want)

    def test_error_lines(self):
        cases = [
            ("ios", "show versoin", "R1>show versoin\r\n" + " " * 8 + "^\r\n"
             "% Invalid input detected at '^' marker.\r\n\r\nR1>"),
            ("ios", "show", "% Incomplete command.\r\n\r\nR1>"),
            ("ios", "e", '% Ambiguous command:  "e"\r\nR1>'),
            ("ios", "configure terminal", "R1>configure terminal\r\n   ^\r\n"
             "% Invalid input detected at '^' marker."),   # not in user mode
            ("junos", "show foo", "user@r1> show foo\r\n" + " " * 14 + "^\r\nsyntax error.\r\n"),
            ("junos", "shw", "user@r1> shw\r\n" + " " * 9 + "^\r\nunknown command.\r\n"),
            ("linux", "frobnicate", "-bash: frobnicate: command not found\r\n"),
        ]
        for mode, typed, expected in cases:
            with self.subTest(mode=mode, typed=typed):
                out, _ = transcript(mode, typed + "\n")
                self.assertIn(expected, out)

    def test_exit_status_and_exec_request(self):
        out, code = transcript("linux", "exit 7\n")
        self.assertEqual(code, 7)
        r = subprocess.run([peers.PYTHON, os.path.join(peers.PEERS_DIR, "devsim.py"), "--stdio"],
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, timeout=10,
                           env=dict(os.environ, SSH_ORIGINAL_COMMAND="show clock"))
        self.assertEqual(r.stdout, b"*10:00:00.000 UTC Thu Jan 1 2026\r\n")


class Pager(unittest.TestCase):
    def test_page_shown_then_one_space_journalled(self):
        cases = [("ios", "R1>", b" --More-- ", "terminal length 0"),
                 ("junos", "user@r1> ", b"---(more)---", "set cli screen-length 0")]
        for mode, prompt, more, off in cases:
            with self.subTest(mode=mode), peers.devsim("--mode", mode, "--pager", "5") as dev, \
                    peers.TelnetClient(dev.host, dev.port) as c:
                p = prompt.encode()
                c.read_until(p)
                c.line("lines 8")
                page = c.read_until(more)
                self.assertIn(b"line 5\r\n", page)
                self.assertNotIn(b"line 6", page)
                c.send(" ")
                rest = c.read_until(p)
                self.assertIn(b"line 6\r\nline 7\r\nline 8\r\n", rest)
                self.assertEqual([e["key"] for e in dev.journal.events("pager")], [" "])
                c.line(off)
                c.read_until(p)
                c.line("lines 8")
                self.assertNotIn(more, c.read_until(p))
                self.assertEqual(len(dev.journal.events("more")), 1)

    def test_enter_takes_one_line_and_q_ends_the_listing(self):
        with peers.devsim("--pager", "3") as dev, peers.TelnetClient(dev.host, dev.port) as c:
            c.read_until(b"R1>")
            c.line("lines 9")
            c.read_until(b" --More-- ")
            c.send("\r\n")
            self.assertIn(b"line 4\r\n", c.read_until(b" --More-- "))
            c.send("q")
            rest = c.read_until(b"R1>")
            self.assertNotIn(b"line 5", rest)
            self.assertEqual([e["key"] for e in dev.journal.events("pager")], ["\r", "q"])

    def test_junos_no_more_pipe_skips_the_pager(self):
        with peers.devsim("--mode", "junos", "--pager", "2") as dev, \
                peers.TelnetClient(dev.host, dev.port) as c:
            c.read_until(b"user@r1> ")
            c.line("show interfaces terse | no-more")
            self.assertNotIn(b"---(more)---", c.read_until(b"user@r1> "))


if __name__ == "__main__":
    unittest.main()
