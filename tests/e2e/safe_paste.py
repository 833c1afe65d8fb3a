"""quivenly paste against the device simulator over Telnet: a configuration
whose line 12 the device rejects stops there and nothing after it is sent;
the pause dialogue at a terminal (skip, a wrong answer, resume, abort); the
dry run connects nothing; the option and input refusals."""
import os
import pty
import select
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402

BIN = os.environ.get("QUIVENLY_BIN", "quivenly")


def config_text(bad_line=12, total=50):
    lines = ["configure terminal"] + [f"description line {i}" for i in range(2, total + 1)]
    lines[bad_line - 1] = "bogus line twelve"
    return "\n".join(lines) + "\n"


def env_for(d):
    e = dict(os.environ, QUIVENLY_CONFIG_DIR=d, QUIVENLY_LOG_DIR=os.path.join(d, "logs"))
    e.pop("SSH_AUTH_SOCK", None)
    return e


def cli_lines(journal):
    return [ev["line"] for ev in journal.events("line") if ev.get("state") == "cli"]


def under_pty(argv, env, answers, timeout=30):
    """Runs argv with a terminal as stdin/stdout/stderr; each (wait_for,
    typed) pair types `typed` once `wait_for` has shown. Returns the status
    and the whole screen."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execvpe(argv[0], argv, env)
    screen = b""
    deadline = time.time() + timeout
    pending = list(answers)
    while time.time() < deadline:
        if pending and pending[0][0].encode() in screen:
            screen = screen.replace(pending[0][0].encode(), b"<seen>", 1)
            os.write(fd, pending.pop(0)[1].encode())
        r, _, _ = select.select([fd], [], [], 0.2)
        if r:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            screen += chunk
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status), screen.decode(errors="replace")


class SafePaste(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qv-paste-")
        self.cfg = os.path.join(self.dir, "config.txt")
        with open(self.cfg, "w") as f:
            f.write(config_text())

    def paste(self, port, *extra, stdin=b""):
        r = subprocess.run([BIN, "paste", "--protocol", "telnet", "--host", "127.0.0.1", "--port", str(port),
                            "--no-log", *extra], input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=60, env=env_for(self.dir), check=False)
        return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")

    def test_a_rejected_line_pauses_and_nothing_after_it_is_sent(self):
        with peers.devsim("--mode", "ios", "--privileged") as dev:
            status, out, err = self.paste(dev.port, "--file", self.cfg)
            self.assertEqual(status, 1, err)
            self.assertIn("Safe paste paused at line 12 of 50\nbogus line twelve\n", out)
            self.assertIn("% Invalid input detected at '^' marker.", out)
            self.assertTrue(out.endswith("Applied 11 \u00b7 Skipped 0 \u00b7 Remaining 39\n"), out)
            dev.journal.wait_for("close")
            got = cli_lines(dev.journal)
            self.assertEqual(got[-1], "bogus line twelve", got)
            self.assertNotIn("description line 13", got)

            # The same text piped, as JSON: the paused report, status 1.
            status, out, _ = self.paste(dev.port, "--json", stdin=config_text().encode())
            self.assertEqual(status, 1)
            self.assertIn('"status": "paused"', out)
            self.assertIn('"reason": "cli-error"', out)
            self.assertIn('"pattern": "% Invalid input"', out)

    def test_pause_dialogue_at_a_terminal(self):
        with peers.devsim("--mode", "ios", "--privileged") as dev:
            argv = [BIN, "paste", "--protocol", "telnet", "--host", "127.0.0.1", "--port", str(dev.port),
                    "--no-log", "--file", self.cfg]
            status, screen = under_pty(argv, env_for(self.dir), [
                ("[R]esume, [S]kip line, [A]bort: ", "later\n"),
                ("Action must be resume, skip, or abort.", " Skip-Line \n"),
            ])
            self.assertEqual(status, 0, screen)
            self.assertIn("Paused at line 12 of 50: bogus line twelve", screen)
            self.assertIn("Safe paste finished", screen)
            self.assertIn("Applied 49 \u00b7 Skipped 1 \u00b7 Remaining 0", screen)
            dev.journal.wait_for("close")
            got = cli_lines(dev.journal)
            self.assertEqual(got.count("bogus line twelve"), 1, got)
            self.assertIn("description line 50", got)

            status, screen = under_pty(argv, env_for(self.dir), [
                ("[R]esume, [S]kip line, [A]bort: ", "r\n"),       # sent again: rejected again
                ("[R]esume, [S]kip line, [A]bort: ", "a\n"),
            ])
            self.assertEqual(status, 1, screen)
            self.assertIn("Safe paste stopped", screen)
            self.assertIn("Applied 11 \u00b7 Skipped 0 \u00b7 Remaining 39", screen)

    def test_dry_run_and_refusals(self):
        with peers.devsim("--mode", "ios", "--privileged") as dev:
            status, out, err = self.paste(dev.port, "--file", self.cfg, "--dry-run")
            self.assertEqual((status, err), (0, ""))
            self.assertEqual(out, "50 lines \u00b7 Telnet \u00b7 20 ms between lines \u00b7 echo checked, prompt checked\n"
                                  "Nothing was sent.\n")
            time.sleep(0.3)
            self.assertEqual(dev.journal.events("connect"), [], "a dry run connects nothing")
        status, _, err = self.paste(1, "--line-delay", "fast", stdin=b"x\n")
        self.assertEqual((status, err), (2, "--line-delay must be a number of milliseconds.\n"))
        status, screen = under_pty([BIN, "paste", "--host", "127.0.0.1"], env_for(self.dir), [])
        self.assertEqual(status, 2)
        self.assertIn("Pass --file, or pipe the configuration on stdin.", screen)


if __name__ == "__main__":
    unittest.main()
