"""`quivenly connect` over SSH where OpenSSH users expect OpenSSH's ways,
against real sshd: a host known only by its RSA key, a --proxy-jump that
replaces the configured ProxyJump, and agent forwarding (-A) served."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402
from connect_signin import env_for  # noqa: E402
from ssh_signin_endings import Agent  # noqa: E402

peers.need_programs("/usr/sbin/sshd", "ssh-keygen", "ssh-agent", "ssh-add")

BIN = os.environ.get("QUIVENLY_BIN", "quivenly")


def connect(config_dir, args, env, stdin=b""):
    r = subprocess.run([BIN, "connect", *args], input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=60, env=env_for(config_dir, env), check=False)
    return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


def new_home(folder):
    home = os.path.join(folder, "home")
    os.makedirs(os.path.join(home, ".ssh"))
    return home


class KnownKeys(unittest.TestCase):
    def test_a_host_known_by_its_rsa_key_is_met_with_that_key(self):
        with peers.sshd() as srv, tempfile.TemporaryDirectory(prefix="qv-habits-") as d:
            home = new_home(d)
            with open(os.path.join(srv.dir, "host_rsa.pub")) as f:
                kind, blob = f.read().split()[:2]
            with open(os.path.join(home, ".ssh", "known_hosts"), "w") as f:
                f.write(f"[127.0.0.1]:{srv.port} {kind} {blob}\n")
            # No --trust-host-key and nobody to ask: only a known key gets in.
            status, out, err = connect(d, ["--host", srv.host, "--port", str(srv.port), "--user", srv.user,
                                           "--key", srv.key, "--verbose", "--cmd", "echo known"], {"HOME": home})
            self.assertEqual(status, 0, out + err)
            self.assertIn("known", out)
            self.assertIn("hostkey rsa-sha2-512", err)


class CommandLineJump(unittest.TestCase):
    def test_proxy_jump_replaces_the_configured_one(self):
        with peers.sshd("--jump") as srv, tempfile.TemporaryDirectory(prefix="qv-habits-") as d:
            home = new_home(d)
            with open(os.path.join(home, ".ssh", "config"), "w") as f:
                f.write(f"Host target\n HostName 127.0.0.2\n Port {srv.target['port']}\n User {srv.user}\n"
                        f" ProxyJump {srv.user}@127.0.0.1:1\nHost *\n IdentityFile {srv.key}\n")
            status, out, err = connect(d, ["--host", "target", "--proxy-jump", f"{srv.user}@127.0.0.1:{srv.port}",
                                           "--trust-host-key", "--cmd", "echo $SSH_CONNECTION"], {"HOME": home})
            self.assertEqual(status, 0, out + err)
            self.assertIn(f"127.0.0.2 {srv.target['port']}", out)


class AgentForwarding(unittest.TestCase):
    def test_the_forwarded_agent_answers_on_the_server(self):
        with peers.sshd() as srv, tempfile.TemporaryDirectory(prefix="qv-habits-") as d:
            agent = Agent(d, 2)
            try:
                args = ["--host", srv.host, "--port", str(srv.port), "--user", srv.user, "--key", srv.key,
                        "-A", "--trust-host-key"]
                status, out, err = connect(d, args, {"SSH_AUTH_SOCK": agent.env["SSH_AUTH_SOCK"]},
                                           stdin=b"echo KEYS=$(ssh-add -l | wc -l)\nexit\n")
            finally:
                agent.stop()
            self.assertIn("KEYS=2", out, err)
            self.assertNotIn("communication with agent failed", out)


if __name__ == "__main__":
    unittest.main()
