"""An SSH alias from the OpenSSH client configuration shows where it leads:
`quivenly connect --host ALIAS` against OpenSSH's sshd prints "ALIAS → host:port"
when the configuration changes the host or the port, and the plain target
when it does not."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402

BIN = os.environ.get("QUIVENLY_BIN", "quivenly")


class AliasLabel(unittest.TestCase):
    def test_the_label_names_the_alias_and_where_it_leads(self):
        with peers.sshd("--devsim-args", "--mode ios --privileged") as srv, \
                tempfile.TemporaryDirectory(prefix="qv-alias-") as home:
            os.makedirs(os.path.join(home, ".ssh"))
            with open(os.path.join(home, ".ssh", "config"), "w") as f:
                f.write(f"Host h9alias\n    HostName {srv.host}\n    Port {srv.port}\n")
            env = dict(os.environ, HOME=home, QUIVENLY_CONFIG_DIR=os.path.join(home, "cfg"),
                       QUIVENLY_LOG_DIR=os.path.join(home, "logs"))
            env.pop("SSH_AUTH_SOCK", None)
            cases = [(["--host", "h9alias"], f"connected h9alias \u2192 {srv.host}:{srv.port}\n"),
                     (["--host", srv.host, "--port", str(srv.port)], f"connected {srv.host}:{srv.port}\n")]
            for target, banner in cases:
                with self.subTest(target=target):
                    r = subprocess.run([BIN, "connect", *target, "--user", srv.devsim_user, "--password",
                                        srv.password, "--trust-host-key", "--no-log"], input=b"exit\n",
                                       capture_output=True, timeout=40, env=env, check=False)
                    out = r.stdout.decode(errors="replace")
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertTrue(out.startswith(banner), out)


if __name__ == "__main__":
    try:
        unittest.main()
    except peers.PeerUnavailable as e:
        peers.skip(str(e))
