"""The sign-in questions engineers meet over Telnet, answered by `quivenly
exec` from --user and --password against the device simulator, and a run
left at an unanswered one saying so instead of blaming the network."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402

BIN = os.environ.get("QUIVENLY_BIN", "quivenly")
STILL_AT_LOGIN = "Still at a login or password prompt. Check --user and --password. The command list was not sent."


def run_exec(dev, *args):
    with tempfile.TemporaryDirectory(prefix="qv-signin-") as d:
        env = dict(os.environ, QUIVENLY_CONFIG_DIR=d, QUIVENLY_LOG_DIR=os.path.join(d, "logs"))
        env.pop("QUIVENLY_PASSWORD", None)
        r = subprocess.run([BIN, "exec", "--host", "127.0.0.1", "--protocol", "telnet", "--port", str(dev.port),
                            "--no-log", "--timeout", "10", *args],
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=60, env=env, check=False)
        return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


class SignInPrompts(unittest.TestCase):
    def test_each_question_is_answered_once(self):
        cases = [("User Name:", "Password:"), ("Login:", "Password:"), ("Username for 'r1':", "Password:"),
                 ("Username:", "Password for admin:"), ("login:", "admin@r1's password:")]
        for user_prompt, password_prompt in cases:
            with self.subTest(user=user_prompt, password=password_prompt), \
                    peers.devsim("--mode", "ios", "--login", "admin:Pw-9lab", "--username-prompt", user_prompt,
                                 "--password-prompt", password_prompt) as dev:
                status, out, err = run_exec(dev, "--user", "admin", "--password", "Pw-9lab", "--cmd", "show clock")
                self.assertEqual(status, 0, out + err)
                self.assertIn("UTC", out)
                states = [ev.get("state") for ev in dev.journal.events("line")]
                self.assertEqual(states.count("username"), 1, states)
                self.assertEqual(states.count("password"), 1, states)

    def test_a_run_left_at_a_question_says_so(self):
        for password_prompt in ("Password for admin:", "Password:"):
            with self.subTest(password=password_prompt), \
                    peers.devsim("--mode", "ios", "--login", "admin:Pw-9lab", "--username-prompt", "User Name:",
                                 "--password-prompt", password_prompt) as dev:
                status, out, err = run_exec(dev, "--user", "admin", "--cmd", "show clock")
                self.assertEqual(status, 1, out + err)
                self.assertIn(STILL_AT_LOGIN, out + err)
                self.assertNotIn("firewall", out + err)


if __name__ == "__main__":
    unittest.main()
