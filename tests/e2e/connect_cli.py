"""quivenly connect over Telnet and a serial pty against devsim: piped lines
typed once each at the prompt, --cmd and --expect, Ctrl+C under a terminal,
and the exit statuses a script reads."""
import os
import pty
import re
import select
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402

BIN = os.environ.get("QUIVENLY_BIN", "quivenly")
TIMEOUT_FIX = "Fix: Check the route and firewall. `quivenly check HOST` tests reachability."


def run(args, stdin=b"", timeout=30, env=None):
    with tempfile.TemporaryDirectory(prefix="qv-connect-") as d:
        e = dict(os.environ, QUIVENLY_CONFIG_DIR=d, QUIVENLY_LOG_DIR=os.path.join(d, "logs"))
        e.update(env or {})
        r = subprocess.run([BIN, *args], input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=timeout, env=e, check=False)
        return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


def lines_at_prompts(journal):
    """The command lines the device received, each with how many prompts it
    had shown before that line arrived."""
    out, prompts = [], 0
    for ev in journal.events():
        if ev.get("event") == "prompt":
            prompts += 1
        elif ev.get("event") == "line" and ev.get("state") == "cli":
            out.append((ev["line"], prompts))
    return out


class TelnetBridge(unittest.TestCase):
    def test_piped_lines_are_typed_once_each_at_the_prompt(self):
        with peers.devsim("--mode", "ios", "--privileged") as dev:
            status, out, err = run(["connect", "--protocol", "telnet", "--host", "127.0.0.1",
                                    "--port", str(dev.port), "--no-log"], b"show clock\nexit\n")
            self.assertEqual(status, 0, err)
            self.assertTrue(out.startswith("connected "), out)
            self.assertIn("R1#", out)
            self.assertNotIn("\r", out)          # the cleaner turned CR LF into LF
            dev.journal.wait_for("close")
            got = lines_at_prompts(dev.journal)
            sent = [line for line, _ in got]
            # The pager goes off first on a device prompt, then each piped line once.
            self.assertEqual(sent, ["terminal length 0", "show clock", "exit"])
            for i, (line, prompts) in enumerate(got):
                self.assertGreaterEqual(prompts, i + 1, f"{line!r} arrived before its prompt")
            self.assertEqual(err, "")

    def test_break_reaches_the_device_and_bad_lengths_are_refused(self):
        with peers.devsim("--mode", "ios", "--privileged", "--journal-wire") as dev:
            base = ["connect", "--protocol", "telnet", "--host", "127.0.0.1", "--port", str(dev.port)]
            status, out, err = run(base + ["--break", "--break-ms", "250"], b"exit\n")
            self.assertEqual(status, 0, err)
            dev.journal.wait_for("close")
            kinds = [ev.get("event") for ev in dev.journal.events()]
            self.assertEqual(kinds.count("break"), 1)
            wire = "".join(ev.get("data", "") for ev in dev.journal.events()
                           if ev.get("event") == "wire" and ev.get("dir") == "in")
            self.assertIn("\xff\xf3", wire)
            for ms, text in (("249", "Break duration must be at least 250 ms so the device can see it. "
                                     "249 ms is too short.\n"),
                             ("5001", "Break duration must be 5000 ms or less. "
                                      "5001 ms would hold the line too long.\n")):
                status, out, err = run(base + ["--break", "--ms", ms], b"exit\n")
                self.assertEqual(status, 1, ms)
                self.assertEqual(err, text)
            time.sleep(0.3)
            kinds = [ev.get("event") for ev in dev.journal.events()]
            self.assertEqual(kinds.count("break"), 1, "a refused length sends nothing")

    def test_cmd_and_expect(self):
        cases = [
            # (extra args, status, stderr)
            (["--cmd", "show clock", "--expect", "R1#"], 0, ""),
            (["--cmd", "show clock", "--expect", "NEVER-SEEN", "--timeout", "2"], 1,
             'Timed out waiting for "NEVER-SEEN".\n' + TIMEOUT_FIX + "\n"),
            (["--quiet", "--cmd", "show clock"], 0, ""),
        ]
        with peers.devsim("--mode", "ios", "--privileged") as dev:
            for extra, want_status, want_err in cases:
                with self.subTest(extra=extra):
                    status, out, err = run(["run", "--protocol", "telnet", "--host",
                                            f"127.0.0.1:{dev.port}", "--no-log", *extra])
                    self.assertEqual((status, err), (want_status, want_err), out)
                    self.assertEqual(out.startswith("connected "), "--quiet" not in extra)
            self.assertEqual(dev.journal.lines(state="cli").count("show clock"), len(cases))

    def test_pager_prompts_are_answered(self):
        with peers.devsim("--mode", "linux", "--pager", "5") as dev:
            status, out, err = run(["connect", "--protocol", "telnet", "--host", "127.0.0.1", "--port",
                                    str(dev.port), "--no-log", "--timeout", "2"], b"lines 40\n")
            self.assertEqual(status, 0, err)
            self.assertIn("line 40", out)    # the pager was answered with a blank each time

    def test_input_the_device_never_read_fails_with_its_count(self):
        # The device keeps drawing prompts but reads nothing more: the lines
        # are all typed, 10 MiB of them stay queued.
        with peers.devsim("--mode", "ios", "--privileged", "--stop-reading", "--keep-prompting", "10") as dev:
            piped = (b"show " + b"x" * 65530 + b"\n") * 160
            status, out, err = run(["connect", "--protocol", "telnet", "--host", "127.0.0.1", "--port",
                                    str(dev.port), "--no-log", "--timeout", "3"], piped, timeout=90)
            self.assertEqual(status, 1, err)
            m = re.search(r"(\d+) bytes of the input were never sent: the device stopped reading\.", err)
            self.assertIsNotNone(m, err)
            self.assertGreater(int(m.group(1)), 1 << 20)
            self.assertLessEqual(int(m.group(1)), len(piped))

    def test_refused_port(self):
        with peers.devsim("--mode", "ios") as dev:
            port = dev.port
        status, out, err = run(["connect", "--protocol", "telnet", "--host", "127.0.0.1", "--port", str(port)])
        self.assertEqual(status, 1)
        self.assertEqual(out, "")
        self.assertTrue(err.endswith("Check the host, port, and credentials, then try again.\n"), err)

    def test_ctrl_c_under_a_terminal_ends_with_130_and_closes(self):
        with peers.devsim("--mode", "ios", "--privileged") as dev:
            with tempfile.TemporaryDirectory(prefix="qv-connect-") as d:
                pid, fd = pty.fork()
                if pid == 0:
                    os.environ.update(QUIVENLY_CONFIG_DIR=d, QUIVENLY_LOG_DIR=os.path.join(d, "logs"))
                    os.execv(BIN, [BIN, "connect", "--protocol", "telnet", "--host", "127.0.0.1",
                                   "--port", str(dev.port), "--no-log"])
                seen = b""
                end = time.monotonic() + 10
                while b"R1#" not in seen and time.monotonic() < end:
                    if select.select([fd], [], [], 0.2)[0]:
                        try:
                            seen += os.read(fd, 4096)
                        except OSError:
                            break
                self.assertIn(b"R1#", seen)
                os.write(fd, b"\x03")            # the terminal turns it into SIGINT
                end = time.monotonic() + 10
                status = None
                while time.monotonic() < end:
                    done, ws = os.waitpid(pid, os.WNOHANG)
                    if done:
                        status = os.waitstatus_to_exitcode(ws)
                        break
                    if select.select([fd], [], [], 0.1)[0]:
                        try:
                            os.read(fd, 4096)
                        except OSError:
                            pass
                if status is None:
                    os.kill(pid, signal.SIGKILL)
                    os.waitpid(pid, 0)
                os.close(fd)
                self.assertEqual(status, 130)
                dev.journal.wait_for("close")


class SerialBridge(unittest.TestCase):
    def test_piped_lines_over_a_pty_at_115200(self):
        with peers.devsim("--pty", "--mode", "ios", "--privileged") as dev:
            # A console shows its prompt once woken; the prompt the simulator
            # printed before the port was opened may have been flushed.
            status, out, err = run(["connect", "--serial", dev.link, "--baud", "115200", "--wake", "--no-log"],
                                   b"show clock\nexit\n")
            self.assertEqual(status, 0, err)
            self.assertIn("R1#", out)
            dev.journal.wait_for("termios", text="115200 8N1")
            self.assertEqual([l for l in dev.journal.lines(state="cli") if l],
                             ["terminal length 0", "show clock", "exit"])

    def test_login_prompt_without_credentials_refuses_piped_input(self):
        with peers.devsim("--pty", "--mode", "ios", "--login", "admin:pw") as dev:
            status, out, err = run(["connect", "--serial", dev.link, "--baud", "115200", "--wake", "--no-log"],
                                   b"show clock\n")
            self.assertEqual(status, 1, out)
            # The wake's Enter may already have moved the console on to its
            # password question; either way nothing of ours is typed there.
            self.assertRegex(err, r"^The serial console is at (Username|Password):\. No credential was sent\. "
                                  r"Pass --user and --password, or run connect in a terminal so you can type it\. "
                                  r"The password is not stored or logged\.\n$")
            self.assertEqual(dev.journal.lines(state="cli"), [])


if __name__ == "__main__":
    try:
        unittest.main()
    except peers.PeerUnavailable as e:
        peers.skip(str(e))
