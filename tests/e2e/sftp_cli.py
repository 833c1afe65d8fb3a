"""quivenly sftp put and get against OpenSSH's sshd: files of 0 B, 1 B and
5 MiB go up and come back equal, a large file streams through without
being held in memory, the usage checks come before any connection, and a
download that fails keeps the local file it would have replaced."""
import filecmp
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402

BIN = os.environ.get("QUIVENLY_BIN", "quivenly")


def run(args, config_dir, timeout=60):
    e = dict(os.environ, QUIVENLY_CONFIG_DIR=config_dir, QUIVENLY_LOG_DIR=os.path.join(config_dir, "logs"))
    e.pop("SSH_AUTH_SOCK", None)
    r = subprocess.run([BIN, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=timeout, env=e, check=False)
    return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


class SftpCopy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = peers.sshd()
        cls.tmp = tempfile.TemporaryDirectory(prefix="qv-sftp-")
        cls.dir = cls.tmp.name
        os.chmod(cls.dir, 0o777)           # the remote side writes here as the test user
        cls.config = os.path.join(cls.dir, "config")

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()
        cls.tmp.cleanup()

    def target(self):
        return ["--host", self.srv.host, "--port", str(self.srv.port), "--user", self.srv.user,
                "--password", self.srv.password, "--trust-host-key"]

    def test_put_then_get_returns_the_same_bytes(self):
        for size in (0, 1, 5 * 1024 * 1024):
            with self.subTest(size=size):
                local = os.path.join(self.dir, f"up-{size}.bin")
                remote = os.path.join(self.dir, f"remote-{size}.bin")
                back = os.path.join(self.dir, f"back-{size}.bin")
                with open(local, "wb") as f:
                    f.write(os.urandom(size))
                status, out, err = run(["sftp", "put", *self.target(), "--local", local, "--remote", remote],
                                       self.config)
                self.assertEqual((status, out), (0, "copied\n"), err)
                self.assertTrue(filecmp.cmp(local, remote, shallow=False))
                status, out, err = run(["sftp", "get", *self.target(), "--local", back, "--remote", remote],
                                       self.config)
                self.assertEqual((status, out), (0, "copied\n"), err)
                self.assertTrue(filecmp.cmp(local, back, shallow=False))

    def test_a_large_file_streams_without_being_held_in_memory(self):
        # 64 MiB each way: the process's peak resident size stays under half
        # the file, so neither direction holds the whole file at once.
        size = 64 << 20
        local = os.path.join(self.dir, "large.bin")
        with open(local, "wb") as f:  # a MiB at a time: the child's fork copies this process's size
            for _ in range(size >> 20):
                f.write(os.urandom(1 << 20))
        remote = os.path.join(self.dir, "large-remote.bin")
        back = os.path.join(self.dir, "large-back.bin")
        e = dict(os.environ, QUIVENLY_CONFIG_DIR=self.config, QUIVENLY_LOG_DIR=os.path.join(self.config, "logs"))
        e.pop("SSH_AUTH_SOCK", None)
        for direction, src, dst in (("put", local, remote), ("get", remote, back)):
            with self.subTest(direction=direction):
                p = subprocess.Popen([BIN, "sftp", direction, *self.target(), "--local",
                                      dst if direction == "get" else src, "--remote",
                                      src if direction == "get" else dst],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=e)
                out, err = p.stdout.read(), p.stderr.read()
                _, status, usage = os.wait4(p.pid, 0)
                p.returncode = os.waitstatus_to_exitcode(status)
                self.assertEqual((p.returncode, out), (0, b"copied\n"), err)
                self.assertTrue(filecmp.cmp(local, dst, shallow=False))
                self.assertLess(usage.ru_maxrss * 1024, size // 2)

    def test_a_failed_get_keeps_the_old_local_file(self):
        # The remote path opens but every read fails (a folder), and the
        # second case does not exist: the local file is left as it was.
        local = os.path.join(self.dir, "keep.txt")
        for remote in (self.dir, os.path.join(self.dir, "no-such-file")):
            with self.subTest(remote=remote):
                with open(local, "w") as f:
                    f.write("old contents\n")
                status, out, err = run(["sftp", "get", *self.target(), "--local", local, "--remote", remote],
                                       self.config)
                self.assertEqual((status, out), (1, ""), err)
                self.assertIn(f"{remote} ", err)   # the sentence names the path
                with open(local) as f:
                    self.assertEqual(f.read(), "old contents\n")
        self.assertEqual([n for n in os.listdir(self.dir) if n.startswith("keep.txt.")], [])

    def test_failures_name_the_path_and_the_reason(self):
        secret = os.path.join(self.dir, "root-only.txt")
        with open(secret, "w") as f:
            f.write("x")
        os.chmod(secret, 0o600)            # not the test user's to read
        local = os.path.join(self.dir, "some.txt")
        with open(local, "w") as f:
            f.write("x")
        missing = os.path.join(self.dir, "no-such-file")
        cases = [
            ("get", self.dir, f"{self.dir} is a folder on the server. Give the path of a file."),
            ("put", self.dir, f"{self.dir} is a folder on the server. Give the path of a file."),
            ("get", missing, f"Could not read {missing} on the server: no such file. Check the remote path."),
            ("put", missing + "/x", f"Could not write {missing}/x on the server: no such file or folder. "
                                    "Check the remote path."),
            ("get", secret, f"Could not read {secret} on the server: permission denied. Check the remote path "
                            "and what this account may read there."),
        ]
        for direction, remote, text in cases:
            with self.subTest(direction=direction, remote=remote):
                status, out, err = run(["sftp", direction, *self.target(), "--local",
                                        os.path.join(self.dir, "got.txt") if direction == "get" else local,
                                        "--remote", remote], self.config)
                self.assertEqual((status, out, err), (1, "", text + "\n"))

    def test_a_first_seen_key_is_refused_without_a_question(self):
        with tempfile.TemporaryDirectory(prefix="qv-sftp-key-") as config:
            status, out, err = run(["sftp", "get", "--host", self.srv.host, "--port", str(self.srv.port), "--user",
                                    self.srv.user, "--password", self.srv.password, "--local",
                                    os.path.join(config, "x"), "--remote", "/etc/hostname"], config)
        self.assertEqual((status, out), (1, ""), err)
        self.assertIn("Pass --trust-host-key (also --accept-new), or pin it with --hostkey.", err)
        self.assertNotIn("answer y", err)

    def test_remote_is_not_read_as_a_remote_forward(self):
        local = os.path.join(self.dir, "fwd.txt")
        with open(local, "w") as f:
            f.write("x")
        remote = os.path.join(self.dir, "fwd-remote.txt")
        status, out, err = run(["sftp", "put", *self.target(), "--local", local, "--remote", remote], self.config)
        self.assertEqual(status, 0, err)
        self.assertNotIn("forward", err)


class SftpUsage(unittest.TestCase):
    def test_usage_errors_come_before_any_connection(self):
        with tempfile.TemporaryDirectory(prefix="qv-sftp-usage-") as d:
            cases = [
                (["sftp", "get", "--local", "out.txt"], 2, "Pass --remote PATH.\n"),
                (["sftp", "put", "--remote", "/tmp/x"], 2, "Pass --local FILE.\n"),
                (["sftp", "copy", "--local", "a", "--remote", "b"], 2,
                 "Usage: quivenly sftp put|get --host 192.0.2.10 --user lab --local FILE --remote /tmp/router1.txt\n"),
                (["sftp", "put", "--host", "192.0.2.10", "--local", os.path.join(d, "missing"), "--remote", "/tmp/x"],
                 1, f"Could not read {os.path.join(d, 'missing')}: No such file or directory\n"),
            ]
            for args, want_status, want_err in cases:
                with self.subTest(args=args):
                    status, out, err = run(args, d, timeout=10)
                    self.assertEqual((status, out, err), (want_status, "", want_err))


if __name__ == "__main__":
    try:
        unittest.main()
    except peers.PeerUnavailable as e:
        peers.skip(str(e))
