"""quivenly connect over SSH against OpenSSH's sshd: the device simulator
behind a ForceCommand user, a first-seen host key trusted with
--trust-host-key and then found in the store, and an unknown key refused;
--cmd on an exec channel (no login shell, its exit status, end of input at
once, as long as it runs or --timeout, forwards kept up, --json alone)."""
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402

BIN = os.environ.get("QUIVENLY_BIN", "quivenly")


def run(args, config_dir, stdin=b"", timeout=40):
    e = dict(os.environ, QUIVENLY_CONFIG_DIR=config_dir, QUIVENLY_LOG_DIR=os.path.join(config_dir, "logs"))
    e.pop("SSH_AUTH_SOCK", None)
    r = subprocess.run([BIN, *args], input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=timeout, env=e, check=False)
    return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


class SshConnect(unittest.TestCase):
    def test_devsim_over_ssh_with_a_trusted_then_stored_key(self):
        with peers.sshd("--devsim-args", "--mode ios --privileged") as srv, \
                tempfile.TemporaryDirectory(prefix="qv-ssh-connect-") as d:
            base = ["connect", "--host", srv.host, "--port", str(srv.port), "--user", srv.devsim_user,
                    "--password", srv.password, "--no-log"]
            status, out, err = run(base, d)
            self.assertNotEqual(status, 0, out)   # unknown key, nobody to ask
            self.assertIn(srv.fingerprints["ed25519"], out + err)

            status, out, err = run(base + ["--trust-host-key"], d, b"show clock\nexit\n")
            self.assertEqual(status, 0, err)
            self.assertIn("R1#", out)
            with open(os.path.join(d, "known_hosts.json")) as f:
                self.assertIn(srv.fingerprints["ed25519"], f.read())

            status, out, err = run(base, d, b"show clock\nexit\n")   # the stored key now
            self.assertEqual(status, 0, err)
            self.assertIn("R1#", out)
            lines = [ev["line"] for ev in peers.Journal(srv.devsim_journal).events()
                     if ev.get("event") == "line" and ev.get("state") == "cli"]
            self.assertEqual(lines.count("show clock"), 2, lines)

    def test_every_prompt_of_many_short_replies_arrives(self):
        # A reply and its prompt come as two packets close together; each one
        # must wake the session, or the run waits out its prompt timeout.
        with peers.sshd("--devsim-args", "--mode linux") as srv, \
                tempfile.TemporaryDirectory(prefix="qv-ssh-connect-") as d:
            lines = b"".join(b"lines %d\n" % (n % 3 + 1) for n in range(150)) + b"exit\n"
            status, out, err = run(["connect", "--host", srv.host, "--port", str(srv.port), "--user",
                                    srv.devsim_user, "--password", srv.password, "--trust-host-key",
                                    "--no-log"], d, lines, timeout=120)
            self.assertEqual(status, 0, err)
            self.assertEqual(out.count("qv@host:~$ lines"), 150, out[-400:])


class SshOneShot(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv_cm = peers.sshd()
        cls.srv = cls.srv_cm.__enter__()
        cls.dir = tempfile.mkdtemp(prefix="qv-ssh-cmd-")

    @classmethod
    def tearDownClass(cls):
        cls.srv_cm.__exit__(None, None, None)

    def cmd(self, command, *extra, timeout=40):
        s = self.srv
        return run(["connect", "--host", s.host, "--port", str(s.port), "--user", s.user, "--password",
                    s.password, "--hostkey", s.fingerprints["ed25519"], "--no-log", "--quiet", *extra,
                    "--cmd", command], self.dir, timeout=timeout)

    def test_the_command_runs_on_an_exec_channel(self):
        # No interactive login shell, no terminal, no "logout"; the remote
        # status comes back; a command reading its input meets end of file.
        status, out, err = self.cmd("echo flags=$-; tty; cat; echo after; exit 3")
        self.assertEqual(status, 3, err)
        self.assertEqual(out.splitlines()[1:], ["not a tty", "after"])
        self.assertNotIn("i", out.splitlines()[0].split("=")[1])
        self.assertNotIn("logout", out + err)
        # Each stream to its own.
        self.assertEqual(self.cmd("echo out; echo err >&2")[:3], (0, "out\n", "err\n"))

    def test_json_alone_on_standard_output(self):
        s = self.srv
        status, out, err = run(["connect", "--host", s.host, "--port", str(s.port), "--user", s.user,
                                "--password", s.password, "--hostkey", s.fingerprints["ed25519"], "--json",
                                "--cmd", "echo j; exit 4"], self.dir)
        self.assertEqual(status, 4, err)
        got = json.loads(out)
        self.assertEqual(list(got), ["ok", "output", "elevated", "elevation", "error_code", "remote_exit"])
        self.assertEqual((got["ok"], got["output"], got["remote_exit"]), (False, "j\n", 4))

    def test_a_command_runs_until_it_ends_or_until_timeout(self):
        # Longer than the 8 s a prompt wait gives.
        self.assertEqual(self.cmd("sleep 9; echo done", timeout=60)[:2], (0, "done\n"))
        started = time.monotonic()
        status, out, err = self.cmd("echo early; sleep 30", "--timeout", "1")
        self.assertLess(time.monotonic() - started, 20)
        self.assertEqual((status, out), (1, "early\n"))
        self.assertEqual(err, "The command was still running after 1 s, so its exit status is unknown. Pass "
                              "--timeout with more seconds to wait for it.\n")
        # The server side gone mid-command: the output so far, and why no status.
        self.assertEqual(self.cmd("echo before; sleep 1; kill -9 $PPID; sleep 5"),
                         (1, "before\n", "The connection closed before the command finished, so its exit status "
                                         "is unknown.\n"))

    def test_forwards_stay_up_while_the_command_runs(self):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        got = {}
        runner = threading.Thread(target=lambda: got.update(
            r=self.cmd("sleep 4; echo end", "-L", f"127.0.0.1:{port}:127.0.0.1:{self.srv.port}")))
        runner.start()
        banner = b""
        end = time.monotonic() + 15
        while not banner and time.monotonic() < end:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=5) as c:
                    banner = c.recv(64)
            except OSError:
                time.sleep(0.2)
        runner.join()
        self.assertTrue(banner.startswith(b"SSH-2.0-"), banner)
        self.assertEqual(got["r"][:2], (0, "end\n"))


if __name__ == "__main__":
    try:
        unittest.main()
    except peers.PeerUnavailable as e:
        peers.skip(str(e))
