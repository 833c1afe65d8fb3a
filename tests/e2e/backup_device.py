"""quivenly backup from a device: devsim in IOS and Junos modes over Telnet,
the other family's command after an unknown-command answer, two runs writing
two stamp files, and refusals (user mode, a Linux shell) that save nothing."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402

BIN = os.environ.get("QUIVENLY_BIN", "quivenly")


class Backup(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="qv-backup-")
        self.dir = os.path.join(self.tmp.name, "backups")

    def tearDown(self):
        self.tmp.cleanup()

    def run_backup(self, dev, *extra):
        env = dict(os.environ, QUIVENLY_CONFIG_DIR=os.path.join(self.tmp.name, "config"),
                   QUIVENLY_LOG_DIR=os.path.join(self.tmp.name, "logs"))
        env.pop("QUIVENLY_TIMEOUT", None)
        args = [BIN, "backup", "--host", "127.0.0.1", "--protocol", "telnet", "--port", str(dev.port),
                "--dir", self.dir, "--no-log", "--timeout", "10", *extra]
        r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60, env=env,
                           check=False)
        return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")

    def sent_lines(self, dev):
        dev.journal.wait_for("close")
        return [ev["line"] for ev in dev.journal.events()
                if ev.get("event") == "line" and ev.get("state") == "cli"]

    def read(self, path):
        with open(path, encoding="utf-8") as f:
            return f.read()

    def test_ios_running_config_twice(self):
        with peers.devsim("--mode", "ios", "--privileged") as dev:
            paths = []
            for _ in range(2):
                status, out, err = self.run_backup(dev, "--vendor", "ios")
                self.assertEqual(status, 0, err)
                paths.append(out.rstrip("\n"))
            self.assertEqual(os.path.dirname(paths[0]), os.path.join(self.dir, "127.0.0.1"))
            self.assertNotEqual(paths[0], paths[1])
            self.assertRegex(os.path.basename(paths[0]), r"^\d{8}T\d{6}\.\d{3}Z(-\d+)?\.cfg$")
            text = self.read(paths[0])
            self.assertIn("hostname R1", text)
            self.assertIn("interface GigabitEthernet0/0", text)
            self.assertNotIn("R1#", text.splitlines()[-1] if text.splitlines() else "")
            self.assertIn("show running-config", self.sent_lines(dev))

    def test_a_shell_answer_is_no_configuration(self):
        # A Linux shell answers "command not found": that is no configuration.
        with peers.sshd() as srv:
            env = dict(os.environ, QUIVENLY_CONFIG_DIR=os.path.join(self.tmp.name, "config"),
                       QUIVENLY_LOG_DIR=os.path.join(self.tmp.name, "logs"))
            env.pop("QUIVENLY_TIMEOUT", None)
            r = subprocess.run([BIN, "backup", "--host", srv.host, "--port", str(srv.port), "--user", "qvtest",
                                "--password", srv.password, "--trust-host-key", "--dir", self.dir, "--no-log",
                                "--timeout", "10"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60,
                               env=env, check=False)
            self.assertEqual((r.returncode, r.stdout), (1, b""), r.stderr)
            self.assertFalse(os.path.exists(self.dir) and any(files for _, _, files in os.walk(self.dir)))

    def test_junos_from_the_prompt(self):
        with peers.devsim("--mode", "junos") as dev:
            status, out, err = self.run_backup(dev)
            self.assertEqual(status, 0, err)
            text = self.read(out.rstrip("\n"))
            self.assertIn("set system host-name r1", text)
            self.assertIn("show configuration | display set", self.sent_lines(dev))

    def test_junos_after_an_unknown_command(self):
        # Told it is IOS, the Junos device answers "unknown command." to the
        # IOS run (its pager-off line already); the Junos command follows once.
        with peers.devsim("--mode", "junos") as dev:
            status, out, err = self.run_backup(dev, "--vendor", "ios")
            self.assertEqual(status, 0, err)
            self.assertIn("set interfaces ge-0/0/0", self.read(out.rstrip("\n")))
            sent = self.sent_lines(dev)
            self.assertEqual(sent[0], "terminal length 0")
            self.assertEqual(sent.count("show configuration | display set"), 1)

    def test_ios_invalid_input_both_ways(self):
        # Not privileged: IOS refuses show running-config with "% Invalid
        # input"; the Junos command, run at the device's own prompt, is
        # refused too. The reason names the fix and nothing is written.
        with peers.devsim("--mode", "ios") as dev:
            status, out, err = self.run_backup(dev, "--vendor", "ios", "--timeout", "30")
            self.assertEqual(status, 1, out)
            self.assertEqual(out, "")
            self.assertEqual(err, "show running-config needs privileged mode: pass --enable-password-env VAR.\n")
            sent = self.sent_lines(dev)
            self.assertIn("show running-config", sent)
            self.assertEqual(sent[-1], "show configuration | display set")
            self.assertFalse(os.path.exists(os.path.join(self.dir, "127.0.0.1")))


if __name__ == "__main__":
    unittest.main()
