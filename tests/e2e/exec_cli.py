"""quivenly exec against real peers: devsim over Telnet and on a pty, and
OpenSSH's sshd with a real shell and sudo. Output forms, the audit file,
templates, exit statuses, and the agent gate that must keep a held command
off the wire."""
import json
import os
import pty
import re
import select
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402

BIN = os.environ.get("QUIVENLY_BIN", "quivenly")

CLOCK_TEMPLATE = "Value TIME (\\S+)\nValue ZONE (\\S+)\n\nStart\n  ^\\*${TIME} ${ZONE} -> Record\n"


class ExecBase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="qv-exec-")
        self.config = os.path.join(self.tmp.name, "config")
        os.makedirs(self.config)

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def write(self, name, text):
        with open(self.path(name), "w", encoding="utf-8") as f:
            f.write(text)
        return self.path(name)

    def env(self, extra=None):
        e = dict(os.environ, QUIVENLY_CONFIG_DIR=self.config, QUIVENLY_LOG_DIR=self.path("logs"))
        for name in ("SSH_AUTH_SOCK", "QUIVENLY_TIMEOUT", "QUIVENLY_AGENT", "QUIVENLY_JSON", "QUIVENLY_SUDO_PASSWORD",
                     "QUIVENLY_PASSWORD"):
            e.pop(name, None)
        e.update(extra or {})
        return e

    def run_exec(self, args, extra_env=None, timeout=60):
        r = subprocess.run([BIN, "exec", *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=timeout, env=self.env(extra_env), check=False)
        return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")

    @staticmethod
    def telnet(dev):
        return ["--host", "127.0.0.1", "--protocol", "telnet", "--port", str(dev.port), "--no-log"]

    @staticmethod
    def cli_lines(dev):
        return [ev["line"] for ev in dev.journal.events() if ev.get("event") == "line" and ev.get("state") == "cli"]


class TelnetDevice(ExecBase):
    def test_json_report_audit_and_templates(self):
        with peers.devsim("--mode", "ios", "--privileged", "--login", "ops:plover9") as dev:
            target = self.telnet(dev) + ["--user", "ops", "--password", "plover9"]
            audit = self.path("logs/audit/a.jsonl")
            status, out, err = self.run_exec(target + ["--json", "--audit", audit, "--no-stop-on-error",
                                                       "--cmd", "show clock", "--cmd", "show bogus"])
            self.assertEqual(status, 1, err)       # the second command is refused by the device
            report = json.loads(out)
            self.assertEqual(list(report), ["commands", "ok", "prompt", "verify"])
            self.assertIsNone(report["verify"])
            self.assertEqual(list(report["commands"][0]),
                             ["command", "duration_ms", "matched_error", "ok", "output", "prompt", "timed_out"])
            self.assertTrue(out.startswith('{\n  "commands": [\n'), out[:40])
            self.assertIn("UTC", report["commands"][0]["output"])
            self.assertFalse(report["commands"][1]["ok"])
            self.assertIn("Invalid input", report["commands"][1]["matched_error"])

            with open(audit, encoding="utf-8") as f:
                lines = [json.loads(l) for l in f]
            self.assertEqual([list(l) for l in lines], [["who", "what", "when", "device", "port", "result"]] * 2)
            self.assertEqual([(l["who"], l["what"], l["result"], l["port"]) for l in lines],
                             [("ops", "show clock", "ok", dev.port), ("ops", "show bogus", "fail", dev.port)])
            with open(audit, encoding="utf-8") as f:
                self.assertNotIn("plover9", f.read())
            self.assertEqual(lines[0]["when"], lines[1]["when"])
            self.assertRegex(lines[0]["when"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")

            # Template rows: text mode prints the table in place of the output,
            # JSON mode one compact line with records and the report.
            tmpl = self.write("clock.tmpl", CLOCK_TEMPLATE)
            status, out, err = self.run_exec(target + ["--quiet", "--template", tmpl, "--cmd", "show clock"])
            self.assertEqual(status, 0, err)
            self.assertEqual(out, "$ show clock\nTIME\tZONE\n10:00:00.000\tUTC\n")
            status, out, err = self.run_exec(target + ["--json", "--template", tmpl, "--cmd", "show clock"])
            self.assertEqual(status, 0, err)
            self.assertEqual(out.count("\n"), 1)
            got = json.loads(out)
            self.assertEqual(list(got), ["records", "report"])
            self.assertEqual(got["records"], [{"TIME": "10:00:00.000", "ZONE": "UTC"}])

            # A bad template: two messages and 1 in text mode, no audit line;
            # in JSON mode no rows and the usual status.
            bad = self.write("bad.tmpl", "Value TIME (\\S+\nStart\n^${TIME}\n")
            audit2 = self.path("b.jsonl")
            status, out, err = self.run_exec(target + ["--template", bad, "--audit", audit2, "--cmd", "show clock"])
            self.assertEqual(status, 1)
            self.assertRegex(err, r"^Could not use template " + re.escape(bad) + r": .+\n--template needs a "
                             r"TextFSM-style file\. Add --output json to include the rows in the JSON report\.\n$")
            self.assertFalse(os.path.exists(audit2))
            status, out, err = self.run_exec(target + ["--output", "json", "--template", bad, "--cmd", "show clock"])
            self.assertEqual(status, 0, err)
            self.assertEqual(json.loads(out)["records"], [])

    def test_command_holding_the_login_password(self):
        # The session masks its password in what it reads, echo included:
        # the run must still see its command come back and reach the prompt.
        with peers.devsim("--mode", "ios", "--privileged", "--login", "ops:plover9") as dev:
            target = self.telnet(dev) + ["--user", "ops", "--password", "plover9"]
            status, out, err = self.run_exec(target + ["--json", "--no-stop-on-error", "--timeout", "20",
                                                       "--cmd", "show run | include plover9", "--cmd", "show clock"])
            report = json.loads(out)
            first, second = report["commands"]
            self.assertFalse(first["timed_out"], out)
            self.assertEqual(first["prompt"], "R1#", out)
            self.assertNotIn("plover9", first["output"])
            self.assertTrue(second["ok"], out)
            self.assertIn("UTC", second["output"])

    def test_hang_times_out_with_status_3_and_expect_file_checks(self):
        with peers.devsim("--mode", "ios", "--privileged") as dev:
            status, out, err = self.run_exec(self.telnet(dev) + ["--timeout", "3", "--cmd", "hang"])
            self.assertEqual(status, 3, out + err)
            self.assertIn("$ hang\n", out)
            self.assertEqual(err, "timed out waiting for the prompt\n")

        with peers.devsim("--mode", "ios", "--privileged") as dev:
            rules = self.write("rules.yml", "- command: show clock\n  expect_match: UTC\n"
                                            "- command: show version\n  expect_no_match: \"Version\"\n")
            status, out, err = self.run_exec(self.telnet(dev) + ["--json", "--expect-file", rules,
                                                                 "--cmd", "show clock"])
            self.assertEqual(status, 1, err)
            report = json.loads(out)
            self.assertEqual(list(report)[0], "checks")
            self.assertEqual([c["ok"] for c in report["checks"]], [True, False])
            # A password in an expect file stops the run before it connects.
            secret = self.write("secret.yml", "- command: show clock\n  expect_match: x\n- password: hunter2\n")
            status, out, err = self.run_exec(self.telnet(dev) + ["--expect-file", secret, "--cmd", "show clock"])
            self.assertEqual((status, out, err), (2, "", "An expect file must not contain a password.\n"))
            self.assertEqual(self.cli_lines(dev).count("show clock"), 2)   # the command and the check

    def test_saved_session_by_name_in_any_case(self):
        with peers.devsim("--mode", "ios", "--privileged") as dev:
            with open(os.path.join(self.config, "sessions.json"), "w", encoding="utf-8") as f:
                json.dump({"id": "root", "name": "", "sessions": [], "folders": [
                    {"id": "f1", "name": "lab", "folders": [], "sessions": [
                        {"id": "s1", "name": "Lab Switch", "request": {
                            "protocol": "telnet", "host": "127.0.0.1", "port": dev.port}}]}]}, f)
            status, out, err = self.run_exec(["--session", "lab switch", "--no-log", "--cmd", "show clock"])
            self.assertEqual(status, 0, err)
            self.assertIn("$ show clock\n*10:00:00.000 UTC", out)
            status, out, err = self.run_exec(["--session", "nope", "--cmd", "show clock"])
            self.assertEqual((status, out, err), (2, "", 'No saved session named "nope".\n'))


class SerialDevice(ExecBase):
    def test_exec_over_a_pty(self):
        with peers.devsim("--pty", "--mode", "ios", "--privileged") as dev:
            status, out, err = self.run_exec(["--serial", dev.link, "--baud", "115200", "--no-log", "--wake",
                                              "--json", "--cmd", "show clock"], timeout=90)
            self.assertEqual(status, 0, err)
            report = json.loads(out)
            self.assertTrue(report["ok"])
            # The woken console is prepared first (paging off), then the command.
            self.assertEqual(report["commands"][-1]["command"], "show clock")
            self.assertIn("UTC", report["commands"][-1]["output"])
            self.assertIn("show clock", self.cli_lines(dev))


class SshShell(ExecBase):
    def ssh(self, srv, user="qvtest"):
        return ["--host", srv.host, "--port", str(srv.port), "--user", user, "--password", srv.password,
                "--trust-host-key", "--no-log", "--vendor", "linux"]

    @staticmethod
    def expected_status(report):
        # The order the exit status is decided in.
        if report.get("error_code") in (10, 11, 12, 13):
            return report["error_code"]
        if report["ok"]:
            return 0
        if report.get("remote_exit"):
            return max(0, min(255, report["remote_exit"]))
        if any(not c["ok"] for c in report.get("checks", [])):
            return 1
        if report["verify"] is not None and not report["verify"]["ok"]:
            return 1
        cmds = report["commands"]
        if not cmds or any(not c["ok"] and not c["timed_out"] for c in cmds):
            return 1
        return 3 if any(c["timed_out"] for c in cmds) else 1

    def test_false_and_sudo_outcomes(self):
        with peers.sshd("--sudoers") as srv:
            base = self.ssh(srv)
            status, out, err = self.run_exec(base + ["--json", "--cmd", "false", "--cmd", "echo done"])
            report = json.loads(out)
            self.assertEqual(status, self.expected_status(report), out)
            status_text, out, err = self.run_exec(base + ["--cmd", "false", "--cmd", "echo done"])
            self.assertEqual(status_text, status, err)
            self.assertIn("$ echo done\ndone\n", out)

            # A shell that ends gives its SSH exit status, clamped by the shell to 0..255.
            for last, want in (("exit 300", 44), ("exit 0", 0)):
                with self.subTest(last):
                    status, out, err = self.run_exec(base + ["--json", "--cmd", "false", "--cmd", last])
                    report = json.loads(out)
                    self.assertEqual(status, want, out + err)
                    self.assertEqual(report["commands"][-1]["remote_exit"], want)
                    self.assertEqual(status, self.expected_status(report))

            cases = [("no password", {}, 10), ("wrong password", {"QUIVENLY_SUDO_PASSWORD": "Wrong-pass-9"}, 11),
                     ("right password", {"QUIVENLY_SUDO_PASSWORD": srv.password}, 0)]
            for name, env, want in cases:
                with self.subTest(name):
                    status, out, err = self.run_exec(base + ["--json", "--cmd", "sudo id -u"], env)
                    self.assertEqual(status, want, out + err)
                    report = json.loads(out)
                    self.assertNotIn(srv.password, out)
                    if want:
                        self.assertEqual(report["error_code"], want)
                    else:
                        self.assertEqual(report["commands"][0]["output"], "0")
                        self.assertTrue(report["elevated"])
        with peers.sshd() as srv:      # an account without sudo rights
            status, out, err = self.run_exec(self.ssh(srv, srv.plain_user) + ["--cmd", "sudo id -u"],
                                             {"QUIVENLY_SUDO_PASSWORD": srv.password})
            self.assertEqual(status, 13, out + err)

    def test_sudo_password_on_stdin_before_a_positional_command(self):
        # --sudo-password-stdin is a flag: the word after it is the command.
        with peers.sshd("--sudoers") as srv:
            r = subprocess.run([BIN, "exec", *self.ssh(srv), "--json", "--sudo-password-stdin", "sudo id -u"],
                               input=(srv.password + "\n").encode(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               timeout=60, env=self.env(), check=False)
            out, err = r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")
            self.assertEqual(r.returncode, 0, out + err)
            report = json.loads(out)
            self.assertEqual([c["command"] for c in report["commands"]], ["sudo id -u"])
            self.assertEqual(report["commands"][0]["output"], "0")
            self.assertNotIn(srv.password, out)


class AgentGate(ExecBase):
    def policy(self):
        with open(os.path.join(self.config, "agent-policy.json"), "w", encoding="utf-8") as f:
            json.dump({"allow": [], "requireApproval": ["reload"], "deny": []}, f)

    def test_held_command_never_connects(self):
        self.policy()
        with peers.devsim("--mode", "ios", "--privileged") as dev:
            status, out, err = self.run_exec(["--approval-mode", "fail", "--host", "127.0.0.1", "--port",
                                              str(dev.port), "--protocol", "telnet", "--cmd", "reload"],
                                             {"QUIVENLY_AGENT": "1"})
            self.assertEqual(status, 77, out + err)
            self.assertEqual(out, "")
            report = json.loads(err)
            self.assertEqual((report["status"], report["command"], report["reason"], report["port"]),
                             ("approval_required", "reload", "policy", dev.port))
            time.sleep(0.3)
            self.assertEqual([e for e in dev.journal.events() if e.get("event") == "connect"], [])

    def ask_at_a_terminal(self, dev, answer):
        """Runs exec with a pty as its terminal; answers the question with
        `answer`; gives the status and everything the terminal showed."""
        pid, fd = pty.fork()
        if pid == 0:
            env = self.env({"QUIVENLY_AGENT": "1"})
            os.execve(BIN, [BIN, "exec", "--quiet", "--host", "127.0.0.1", "--port", str(dev.port), "--protocol",
                            "telnet", "--no-log", "--cmd", "show clock", "--cmd", "reload"], env)
        seen = b""
        answered = False
        end = time.monotonic() + 60
        while time.monotonic() < end:
            r, _, _ = select.select([fd], [], [], 0.2)
            if r:
                try:
                    chunk = os.read(fd, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                seen += chunk
            if not answered and b"Send it? [y/N]" in seen:
                os.write(fd, answer + b"\r")
                answered = True
        _, wait = os.waitpid(pid, 0)
        os.close(fd)
        return os.waitstatus_to_exitcode(wait), seen.decode(errors="replace")

    def test_person_at_the_terminal_is_asked(self):
        self.policy()
        with peers.devsim("--mode", "ios", "--privileged") as dev:
            status, seen = self.ask_at_a_terminal(dev, b"no")
            self.assertEqual(status, 77, seen)
            self.assertIn('The agent wants to send "reload" to 127.0.0.1', seen)
            self.assertIn('"status":"approval_required"', seen)
            time.sleep(0.3)
            self.assertEqual([e for e in dev.journal.events() if e.get("event") == "connect"], [])

            status, seen = self.ask_at_a_terminal(dev, b"y")
            self.assertNotEqual(status, 77, seen)
            self.assertIn("$ reload", seen)
            self.assertIn("reload", self.cli_lines(dev))


if __name__ == "__main__":
    try:
        unittest.main()
    except peers.PeerUnavailable as e:
        peers.skip(str(e))
