"""How an SSH sign-in ends, through `quivenly connect` and the local API
against real sshd: a server that hangs up during sign-in (MaxAuthTries),
a refused password sent only once, keyboard-interactive-only servers, a key
that needs a passphrase nobody can type, and the Legacy Device notice."""
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402
from connect_signin import Headless, env_for  # noqa: E402

peers.need_programs("/usr/sbin/sshd", "ssh-keygen", "ssh-agent", "ssh-add")

BIN = os.environ.get("QUIVENLY_BIN", "quivenly")
KEY_REJECTED = "Server rejected your key \u2014 is the public key in ~/.ssh/authorized_keys on the server?"


def connect(srv, config_dir, *extra, env=None, user=None):
    args = [BIN, "connect", "--host", srv.host, "--port", str(srv.port), "--user", user or srv.user,
            "--trust-host-key", *extra]
    started = time.monotonic()
    r = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=60, env=env_for(config_dir, env), check=False)
    return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace"), \
        time.monotonic() - started


def log_lines(srv, word):
    with open(srv.log) as f:
        return [line for line in f if word in line]


class Agent:
    """ssh-agent holding `count` fresh keys the server does not know."""

    def __init__(self, folder, count):
        out = subprocess.run(["ssh-agent", "-s", "-a", os.path.join(folder, "agent.sock")],
                             stdout=subprocess.PIPE, check=True, text=True).stdout
        self.env = dict(re.findall(r"(SSH_AUTH_SOCK|SSH_AGENT_PID)=([^;]+);", out))
        for i in range(count):
            key = os.path.join(folder, f"stranger{i}")
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], check=True)
            subprocess.run(["ssh-add", "-q", key], env=dict(os.environ, **self.env), check=True,
                           stderr=subprocess.DEVNULL)

    def stop(self):
        subprocess.run(["kill", self.env["SSH_AGENT_PID"]], check=False)


class ServerHangsUp(unittest.TestCase):
    def test_too_many_failures_is_said_at_once_in_the_servers_words(self):
        with peers.sshd("--option", "MaxAuthTries 1") as srv, \
                tempfile.TemporaryDirectory(prefix="qv-endings-") as d:
            stranger = os.path.join(d, "stranger")
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", stranger], check=True)
            agent = Agent(d, 3)
            try:
                cases = [
                    ("agent keys refused", [], {"SSH_AUTH_SOCK": agent.env["SSH_AUTH_SOCK"]}),
                    ("wrong password", [], {"QUIVENLY_PASSWORD": "wrong"}),
                    ("refused key", ["--key", stranger], {"QUIVENLY_PASSWORD": "wrong"}),
                ]
                for name, extra, env in cases:
                    with self.subTest(name):
                        status, out, err, took = connect(srv, d, *extra, "--cmd", "echo hi", env=env)
                        self.assertEqual(status, 1, out + err)
                        self.assertIn("The server disconnected: Too many authentication failures", err)
                        self.assertNotIn("timed out", err)
                        # The old wait was the whole open budget (17 s and more).
                        self.assertLess(took, 12, err)
                # The same through the API: a sign-in refusal, not a time-out.
                api = Headless(d, {"SSH_AUTH_SOCK": agent.env["SSH_AUTH_SOCK"]})
                try:
                    code, body = api.call("POST", "/v1/sessions", {
                        "protocol": "ssh", "host": srv.host, "port": srv.port, "username": srv.user,
                        "hostKeys": [srv.fingerprints["ed25519"]]})
                finally:
                    api.stop()
                self.assertEqual(code, 502, body)
                self.assertIn("Too many authentication failures", body)
                self.assertNotIn("connect_timeout", body)
            finally:
                agent.stop()


class PasswordOnce(unittest.TestCase):
    def test_a_refused_password_is_not_answered_again_to_keyboard_interactive(self):
        with peers.sshd() as srv, tempfile.TemporaryDirectory(prefix="qv-endings-") as d:
            status, out, err, _ = connect(srv, d, "--cmd", "echo hi", env={"QUIVENLY_PASSWORD": "not-the-password"})
            self.assertEqual(status, 1, out + err)
            self.assertIn("Authentication failed for user qvtest.", err)
            self.assertEqual(len(log_lines(srv, "Failed password")), 1, open(srv.log).read())
            self.assertEqual(log_lines(srv, "Failed keyboard-interactive"), [])


class KeyboardOnlyServer(unittest.TestCase):
    def test_keyboard_interactive_takes_the_password_and_a_stray_default_key_is_not_blamed(self):
        with peers.sshd("--option", "PubkeyAuthentication no", "--option", "PasswordAuthentication no") as srv, \
                tempfile.TemporaryDirectory(prefix="qv-endings-") as d:
            home = os.path.join(d, "home")
            os.makedirs(os.path.join(home, ".ssh"))
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f",
                            os.path.join(home, ".ssh", "id_ed25519")], check=True)
            env = {"HOME": home, "QUIVENLY_PASSWORD": srv.password}
            status, out, err, _ = connect(srv, d, "--cmd", "echo signed-in", env=env)
            self.assertEqual(status, 0, out + err)
            self.assertIn("signed-in", out)
            # No password and nobody to type one: not a key problem.
            status, out, err, _ = connect(srv, d, "--cmd", "echo hi", env={"HOME": home})
            self.assertEqual(status, 1, out + err)
            self.assertNotIn(KEY_REJECTED, err)
            self.assertIn("No password, private key, or ssh-agent identity was available.", err)


class NobodyToTypeAPassphrase(unittest.TestCase):
    def test_an_encrypted_key_without_a_terminal_says_so(self):
        with peers.sshd() as srv, tempfile.TemporaryDirectory(prefix="qv-endings-") as d:
            status, out, err, _ = connect(srv, d, "--key", srv.encrypted_key, "--cmd", "echo hi")
            self.assertEqual(status, 1, out + err)
            self.assertIn("This sign-in prompt needs a terminal.", err)
            self.assertNotIn("Enter it to continue", err)


class LegacyNotice(unittest.TestCase):
    NOTICE = ("Legacy Device is on. This session negotiated diffie-hellman-group14-sha1, ssh-rsa, aes128-cbc, "
              "hmac-sha1, which are older algorithms.")

    def test_the_notice_reaches_the_command_line_and_the_api(self):
        with peers.sshd("--legacy") as srv, tempfile.TemporaryDirectory(prefix="qv-endings-") as d:
            for name, extra, stdin in (("command", ["--cmd", "echo hi"], None), ("shell", [], "exit\n")):
                with self.subTest(name):
                    args = [BIN, "connect", "--host", srv.host, "--port", str(srv.port), "--user", srv.user,
                            "--key", srv.rsa_key, "--legacy-ssh", "--trust-host-key", *extra]
                    r = subprocess.run(args, input=(stdin or "").encode(), stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, timeout=60, env=env_for(d))
                    err = r.stderr.decode(errors="replace")
                    self.assertEqual(err.count(self.NOTICE), 1, err)
            api = Headless(d, {})
            try:
                code, body = api.call("POST", "/v1/sessions", {
                    "protocol": "ssh", "host": srv.host, "port": srv.port, "username": srv.user,
                    "keyPath": srv.rsa_key, "legacySsh": True, "hostKeys": [srv.fingerprints["rsa"]]})
                self.assertEqual(code, 200, body)
                reply = json.loads(body)
                session = reply.get("session", reply)
                self.assertEqual(session.get("notice"), self.NOTICE, body)
                self.assertTrue(session["crypto"]["legacy"], body)
            finally:
                api.stop()


if __name__ == "__main__":
    unittest.main()
