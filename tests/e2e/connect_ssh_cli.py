"""quivenly connect over SSH against OpenSSH's sshd: the device simulator
behind a ForceCommand user, a first-seen host key trusted with
--trust-host-key and then found in the store, and an unknown key refused."""
import os
import subprocess
import sys
import tempfile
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


if __name__ == "__main__":
    try:
        unittest.main()
    except peers.PeerUnavailable as e:
        peers.skip(str(e))
