"""The sshd fixture's variants: legacy-only algorithms, forwarding switched
off or limited, a jump pair on 127.0.0.1 and 127.0.0.2, and a listener that
never sends a banner."""
import os
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402

peers.need_programs("/usr/sbin/sshd", "ssh", "ssh-keygen")


def ssh(srv, *args, extra=()):
    cmd = ["ssh", "-p", str(srv.port), "-i", srv.key, "-o", "IdentitiesOnly=yes",
           "-o", "BatchMode=yes", "-o", f"UserKnownHostsFile={srv.known_hosts}",
           "-o", "StrictHostKeyChecking=yes", *extra, f"{srv.user}@127.0.0.1", *args]
    return subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=20)


LEGACY = ["-o", "KexAlgorithms=+diffie-hellman-group14-sha1", "-o", "HostKeyAlgorithms=+ssh-rsa",
          "-o", "Ciphers=+aes128-cbc", "-o", "MACs=+hmac-sha1", "-o", "PubkeyAcceptedAlgorithms=+ssh-rsa"]


class Variants(unittest.TestCase):
    def test_legacy_instance_offers_only_old_algorithms(self):
        with peers.sshd("--legacy") as srv:
            r = ssh(srv, "true")
            self.assertEqual(r.returncode, 255)
            self.assertIn(b"no matching key exchange method found", r.stderr)
            r = ssh(srv, "true", extra=LEGACY + ["-v"])
            self.assertEqual(r.returncode, 0, r.stderr)
            for want in (b"kex: algorithm: diffie-hellman-group14-sha1",
                         b"kex: host key algorithm: ssh-rsa",
                         b"cipher: aes128-cbc MAC: hmac-sha1"):
                self.assertIn(want, r.stderr)
            self.assertEqual(list(srv.fingerprints), ["rsa"])

    def test_forwarding_switches(self):
        # -W asks for a direct-tcpip channel (a local forward) to sshd's own
        # port: when allowed, the forwarded stream starts with the banner.
        # -R asks for a remote forward.
        cases = [("yes", True, True), ("no", False, False), ("local", True, False)]
        for mode, local_ok, remote_ok in cases:
            with self.subTest(mode=mode), peers.sshd("--forwarding", mode) as srv:
                r = ssh(srv, extra=["-W", f"127.0.0.1:{srv.port}"])
                self.assertEqual(r.stdout.startswith(b"SSH-2.0-"), local_ok, r.stderr)
                r = ssh(srv, "true", extra=["-o", "ExitOnForwardFailure=yes",
                                            "-R", "127.0.0.1:0:127.0.0.1:9"])
                self.assertEqual(r.returncode == 0, remote_ok, r.stderr)

    def test_jump_pair_reaches_the_target_through_the_bastion(self):
        with peers.sshd("--jump") as srv:
            r = subprocess.run(["ssh", "-F", srv.ssh_config, "target", "echo $SSH_CONNECTION"],
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=30)
            self.assertEqual(r.returncode, 0, r.stderr)
            client_ip, _, server_ip, server_port = r.stdout.decode().split()
            self.assertEqual((client_ip, server_ip, int(server_port)),
                             ("127.0.0.1", "127.0.0.2", srv.target["port"]))
            with open(srv.log) as f:
                self.assertIn("Accepted publickey", f.read())

    def test_silent_listener_accepts_and_never_speaks(self):
        with peers.sshd("--silent") as srv:
            with socket.create_connection(("127.0.0.1", srv.silent_port), timeout=5) as s:
                s.settimeout(0.5)
                t0 = time.monotonic()
                with self.assertRaises(socket.timeout):
                    s.recv(1)
                self.assertGreaterEqual(time.monotonic() - t0, 0.45)


if __name__ == "__main__":
    unittest.main()
