"""Which pager-off commands quivenly connect types at the first prompt, over
Telnet, a serial pty and SSH: none at a Unix shell, the family's own at a
network device, and what --vendor names whatever the prompt says. Also one
pager answer per pager prompt, so nothing extra reaches the next line."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402

BIN = os.environ.get("QUIVENLY_BIN", "quivenly")
PAGING = ("terminal length 0", "set cli screen-length 0", "set cli screen-width 0")


def run(args, stdin, timeout=40):
    with tempfile.TemporaryDirectory(prefix="qv-paging-") as d:
        e = dict(os.environ, QUIVENLY_CONFIG_DIR=d, QUIVENLY_LOG_DIR=os.path.join(d, "logs"))
        e.pop("SSH_AUTH_SOCK", None)
        r = subprocess.run([BIN, *args, "--no-log"], input=stdin, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=timeout, env=e, check=False)
        return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


def cli_lines(journal):
    return [ev["line"] for ev in journal.events() if ev.get("event") == "line" and ev.get("state") == "cli"]


class PagingOff(unittest.TestCase):
    # (devsim mode, --vendor or None, the pager-off lines the device gets)
    CASES = [
        ("linux", None, []),
        ("linux", "linux", []),
        ("linux", "ios", ["terminal length 0"]),
        ("ios", None, ["terminal length 0"]),
        ("ios", "linux", []),
        ("junos", None, ["set cli screen-length 0", "set cli screen-width 0"]),
    ]

    def check(self, journal, want):
        got = [l for l in cli_lines(journal) if l]   # a serial wake or close sends empty lines
        self.assertEqual([l for l in got if l in PAGING], want, got)
        self.assertEqual([l for l in got if l not in PAGING], ["lines 2", "exit"], got)

    def test_telnet(self):
        for mode, vendor, want in self.CASES:
            with self.subTest(mode=mode, vendor=vendor), peers.devsim("--mode", mode, "--privileged") as dev:
                extra = ["--vendor", vendor] if vendor else []
                status, out, err = run(["connect", "--protocol", "telnet", "--host", "127.0.0.1",
                                        "--port", str(dev.port), *extra], b"lines 2\nexit\n")
                self.assertEqual(status, 0, err)
                dev.journal.wait_for("close")
                self.check(dev.journal, want)

    def test_serial(self):
        for mode, vendor, want in self.CASES:
            with self.subTest(mode=mode, vendor=vendor), peers.devsim("--pty", "--mode", mode,
                                                                      "--privileged") as dev:
                extra = ["--vendor", vendor] if vendor else []
                status, out, err = run(["connect", "--serial", dev.link, "--baud", "115200", "--wake", *extra],
                                       b"lines 2\nexit\n")
                self.assertEqual(status, 0, err)
                self.check(dev.journal, want)

    def test_ssh(self):
        for mode, vendor, want in self.CASES[:3]:
            with self.subTest(mode=mode, vendor=vendor), \
                    peers.sshd("--devsim-args", f"--mode {mode}") as srv:
                extra = ["--vendor", vendor] if vendor else []
                status, out, err = run(["connect", "--host", srv.host, "--port", str(srv.port),
                                        "--user", srv.devsim_user, "--password", srv.password,
                                        "--trust-host-key", *extra], b"lines 2\nexit\n")
                self.assertEqual(status, 0, err)
                self.check(peers.Journal(srv.devsim_journal), want)

    def test_real_bash_over_telnet_gets_nothing(self):
        with peers.telnetd() as t:
            status, out, err = run(["connect", "--protocol", "telnet", "--host", "127.0.0.1",
                                    "--port", str(t.port)], b"echo QV-MARK\nexit\n")
            self.assertEqual(status, 0, err)
            self.assertIn("QV-MARK", out)
            for line in PAGING:
                self.assertNotIn(line, out)

    def test_one_answer_per_pager_prompt_even_when_it_is_drawn_again(self):
        for mode in ("ios", "junos"):
            with self.subTest(mode=mode), peers.devsim("--mode", mode, "--privileged", "--pager", "5",
                                                       "--pager-redraw", "30") as dev:
                status, out, err = run(["connect", "--protocol", "telnet", "--host", "127.0.0.1",
                                        "--port", str(dev.port), "--vendor", "linux", "--timeout", "3"],
                                       b"lines 23\nshow clock\nlines 7\nshow clock\nexit\n")
                self.assertEqual(status, 0, err)
                dev.journal.wait_for("close")
                self.assertEqual(cli_lines(dev.journal), ["lines 23", "show clock", "lines 7", "show clock", "exit"])
                keys = [ev.get("key") for ev in dev.journal.events() if ev.get("event") == "pager"]
                self.assertEqual(keys, [" "] * 5)   # 4 pagers for 23 lines, 1 for 7
                for n in range(1, 24):
                    self.assertIn(f"line {n}\n", out)

    def test_unknown_vendor_is_refused(self):
        status, out, err = run(["connect", "--protocol", "telnet", "--host", "127.0.0.1", "--port", "1",
                                "--vendor", "nosuch"], b"")
        self.assertEqual(status, 2)
        self.assertTrue(err.startswith('Unknown vendor "nosuch". Valid names: junos, ios, '), err)


if __name__ == "__main__":
    try:
        unittest.main()
    except peers.PeerUnavailable as e:
        peers.skip(str(e))
