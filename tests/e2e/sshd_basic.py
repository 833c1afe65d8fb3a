"""The throwaway OpenSSH server: key and password sign-in, exit statuses,
the ForceCommand user that lands in devsim, SFTP, host-key fingerprints and
the log file a test can read."""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402

peers.need_programs("/usr/sbin/sshd", "ssh", "ssh-keygen", "ssh-keyscan", "sshpass", "sftp")


def ssh(srv, *args, user=None, key=True, input=None, extra=()):
    cmd = ["ssh", "-p", str(srv.port), "-o", f"UserKnownHostsFile={srv.known_hosts}",
           "-o", "StrictHostKeyChecking=yes", "-o", "LogLevel=ERROR", *extra]
    if key:
        cmd += ["-i", srv.key, "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes"]
    cmd += [f"{user or srv.user}@{srv.host}", *args]
    return subprocess.run(cmd, input=input, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=20)


class SshdBasic(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = peers.sshd()

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()

    def test_key_sign_in_returns_the_remote_exit_status(self):
        r = ssh(self.srv, "exit 7")
        self.assertEqual(r.returncode, 7, r.stderr)
        with open(self.srv.log) as f:
            self.assertIn(f"Accepted publickey for {self.srv.user}", f.read())

    def test_password_sign_in(self):
        r = subprocess.run(["sshpass", "-p", self.srv.password, "ssh", "-p", str(self.srv.port),
                            "-o", f"UserKnownHostsFile={self.srv.known_hosts}",
                            "-o", "PubkeyAuthentication=no", f"{self.srv.user}@127.0.0.1", "whoami"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=20)
        self.assertEqual((r.returncode, r.stdout), (0, b"qvtest\n"), r.stderr)

    def test_forced_user_lands_in_devsim(self):
        r = ssh(self.srv, user=self.srv.devsim_user, input=b"show clock\nexit\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"R1>show clock\r\n*10:00:00.000 UTC", r.stdout)
        r = ssh(self.srv, "show clock", user=self.srv.devsim_user)
        self.assertEqual(r.stdout, b"*10:00:00.000 UTC Thu Jan 1 2026\r\n")
        j = peers.Journal(self.srv.devsim_journal)
        self.assertEqual(j.wait_for("exec")["command"], "show clock")
        self.assertIn("show clock", j.lines())

    def test_forced_user_with_a_terminal_gets_one_echo_per_key(self):
        # With a pty, devsim puts the line in raw mode: the device echoes,
        # not the pty, as on a real router.
        p = subprocess.Popen(["ssh", "-tt", "-F", self.srv.ssh_config, "-p", str(self.srv.port),
                              f"{self.srv.devsim_user}@127.0.0.1"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            def read_until(want):
                out = b""
                end = time.monotonic() + 10
                while want not in out and time.monotonic() < end:
                    chunk = os.read(p.stdout.fileno(), 4096)
                    if not chunk:
                        break
                    out += chunk
                return out
            self.assertTrue(read_until(b"R1>").endswith(b"R1>"))
            p.stdin.write(b"show clock\r")
            p.stdin.flush()
            self.assertEqual(read_until(b"R1>"),
                             b"show clock\r\n*10:00:00.000 UTC Thu Jan 1 2026\r\nR1>")
            p.stdin.write(b"exit\r")
            p.stdin.flush()
            self.assertEqual(p.wait(timeout=10), 0)
        finally:
            p.kill()
            p.communicate()

    def test_fingerprints_match_what_a_client_sees(self):
        scan = subprocess.run(["ssh-keyscan", "-p", str(self.srv.port), "-t", "ed25519,rsa",
                               "127.0.0.1"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              timeout=20)
        seen = subprocess.run(["ssh-keygen", "-l", "-E", "sha256", "-f", "-"], input=scan.stdout,
                              stdout=subprocess.PIPE, timeout=10).stdout.decode()
        for kind, fp in self.srv.fingerprints.items():
            with self.subTest(kind=kind):
                self.assertTrue(fp.startswith("SHA256:"))
                self.assertIn(fp, seen)

    def test_sftp_round_trip(self):
        d = self.srv.dir
        src = os.path.join(d, "up.bin")
        with open(src, "wb") as f:
            f.write(os.urandom(50000))
        batch = os.path.join(d, "batch")
        with open(batch, "w") as f:
            f.write(f"put {src} /tmp/qv-sftp-{self.srv.port}.bin\n"
                    f"get /tmp/qv-sftp-{self.srv.port}.bin {d}/down.bin\n"
                    f"rm /tmp/qv-sftp-{self.srv.port}.bin\n")
        r = subprocess.run(["sftp", "-b", batch, "-P", str(self.srv.port), "-i", self.srv.key,
                            "-o", f"UserKnownHostsFile={self.srv.known_hosts}",
                            f"{self.srv.user}@127.0.0.1"], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=20)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(src, "rb") as a, open(f"{d}/down.bin", "rb") as b:
            self.assertEqual(a.read(), b.read())


if __name__ == "__main__":
    unittest.main()
