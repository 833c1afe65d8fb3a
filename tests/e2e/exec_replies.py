"""Replies read whole and read right, through the faces that run commands
(exec, plink, fleet, the API's session exec route) against devsim over
Telnet, behind the test sshd and on a pty: long replies keep every line in
order; refusals (command authorisation, a wrong enable secret, sudo -n) fail
the command; lines echoed byte by byte and pagers a device already left are
read right; secrets are masked, never cut; a serial console gets its wake."""
import json
import re
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR") or os.path.join(HERE, "..", "peers"))
sys.path.insert(0, HERE)
import peers  # noqa: E402
from api_typing import Headless  # noqa: E402
from exec_cli import ExecBase  # noqa: E402

BIN = os.environ.get("QUIVENLY_BIN", "quivenly")

FLOOD_LINE = bytes(range(0x21, 0x21 + 62)).decode()  # the simulator's flood line, without its CR LF


class Base(ExecBase):
    def run_bin(self, args, extra_env=None, timeout=120):
        env = self.env(extra_env)
        env["HOME"] = self.tmp.name
        env.pop("PLINK_PROTOCOL", None)
        r = subprocess.run([BIN, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=timeout, env=env, check=False)
        return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


class LongReplies(Base):
    """`flood N` answers N bytes of identical 64-byte lines: a skipped stretch
    shows as missing lines, a splice as a line that differs."""

    def assert_whole_flood(self, text, n, where):
        lines = text.replace("\r", "").split("\n")
        body = [l for l in lines if l == FLOOD_LINE]
        odd = [l for l in lines if l != FLOOD_LINE and l.strip() and not l.startswith("QV-FLOOD-END")
               and "flood" not in l and not l.startswith("R1") and not l.startswith("connected")]
        self.assertEqual(odd[:3], [], where)
        self.assertEqual(len(body), n // 64, where)
        self.assertIn(f"QV-FLOOD-END {n}", text, where)

    def exec_json(self, target, n, timeout=120):
        status, out, err = self.run_bin(["exec", *target, "--json", "--timeout", "20", "--cmd", f"flood {n}"],
                                        timeout=timeout)
        self.assertEqual(status, 0, err)
        report = json.loads(out)
        self.assertTrue(report["ok"], report["commands"][0].get("matched_error"))
        return report["commands"][0]["output"]

    def test_exec_over_telnet_ssh_and_serial(self):
        for n in (3000000, 20000000):
            with self.subTest(transport="telnet", n=n), peers.devsim("--mode", "ios", "--privileged") as dev:
                self.assert_whole_flood(self.exec_json(self.telnet(dev), n), n, f"telnet {n}")
            with self.subTest(transport="ssh", n=n), peers.sshd("--devsim-args", "--mode ios --privileged") as srv:
                target = ["--host", srv.host, "--port", str(srv.port), "--user", srv.devsim_user,
                          "--password", srv.password, "--trust-host-key", "--no-log"]
                self.assert_whole_flood(self.exec_json(target, n), n, f"ssh {n}")
            with self.subTest(transport="serial", n=n), peers.devsim("--pty", "--mode", "ios", "--privileged") as dev:
                target = ["--serial", dev.link, "--baud", "115200", "--no-log", "--char-delay", "0"]
                self.assert_whole_flood(self.exec_json(target, n, timeout=200), n, f"serial {n}")

    def test_plink_fleet_and_the_session_exec_route(self):
        n = 3000000
        with peers.devsim("--mode", "ios", "--privileged") as dev:
            status, out, err = self.run_bin(["plink", "-telnet", "-P", str(dev.port), "127.0.0.1", f"flood {n}"])
            self.assertEqual(status, 0, err)
            self.assert_whole_flood(out, n, "plink")

            inv = self.write("inv.yaml", f'- host: "127.0.0.1"\n  port: {dev.port}\n  protocol: telnet\n')
            status, out, err = self.run_bin(["fleet", "--inventory", inv, "--timeout", "20", "--output", "json",
                                             "--cmd", f"flood {n}"])
            self.assertEqual(status, 0, err)
            result = json.loads(out)["results"][0]
            self.assertTrue(result["ok"], result["error"])
            self.assert_whole_flood(result["output"]["commands"][0]["output"], n, "fleet")

            h = Headless("--allow-write")  # flood is not a known read-only command
            try:
                sid = h.open_telnet(dev.port)
                status, body = h.call("POST", f"/v1/sessions/{sid}/exec",
                                      {"commands": [f"flood {n}"], "timeoutMs": 20000})
                self.assertEqual(status, 200, body)
                self.assertTrue(body["ok"], body["commands"][0].get("matched_error"))
                self.assert_whole_flood(body["commands"][0]["output"], n, "api")
            finally:
                h.stop()


class RepliesReadRight(Base):
    def test_refusals_fail_the_command(self):
        # Command authorisation refused after a good sign-in.
        with peers.devsim("--mode", "ios", "--privileged", "--deny", "show running-config") as dev:
            status, out, err = self.run_bin(["exec", *self.telnet(dev), "--json", "--cmd", "show running-config"])
            self.assertEqual(status, 1, err)
            cmd = json.loads(out)["commands"][0]
            self.assertFalse(cmd["ok"])
            self.assertEqual(cmd["matched_error"], "authorization: % Command authorization failed.")
        # A wrong enable secret: the second "Password:" ends the step.
        with peers.devsim("--mode", "ios") as dev:
            status, out, err = self.run_bin(["exec", *self.telnet(dev), "--json", "--enable-password-env", "QV_EN",
                                             "--cmd", "show clock"], {"QV_EN": "wrong"})
            self.assertEqual(status, 1, out + err)
            cmd = json.loads(out)["commands"][0]
            self.assertEqual((cmd["command"], cmd["ok"], cmd["timed_out"]), ("enable", False, False))
            self.assertIn("the enable password was refused", cmd["matched_error"])
            self.assertNotIn("show clock", [e["line"] for e in dev.journal.events("line")])
        # "sudo -n" that needs a password, with elevation off: the line's own refusal.
        with peers.sshd("--sudoers") as srv:
            target = ["--host", srv.host, "--port", str(srv.port), "--user", "qvtest", "--password", srv.password,
                      "--trust-host-key", "--no-log", "--vendor", "linux"]
            status, out, err = self.run_bin(["exec", *target, "--json", "--elevate", "off",
                                             "--cmd", "sudo -n id -u"])
            report = json.loads(out)
            self.assertEqual(status, 13, out + err)
            self.assertEqual(report["error_code"], 13)
            self.assertFalse(report["commands"][0]["ok"])

    def test_an_empty_prompt_option_is_no_prompt_option(self):
        with peers.devsim("--mode", "ios", "--privileged") as dev:
            status, out, err = self.run_bin(["exec", *self.telnet(dev), "--json", "--prompt", "",
                                             "--cmd", "show logging", "--cmd", "show clock"])
            self.assertEqual(status, 0, out + err)
            cmds = json.loads(out)["commands"]
            self.assertIn("%LINK-3-UPDOWN", cmds[0]["output"])
            self.assertEqual([c["prompt"] for c in cmds], ["R1#", "R1#"])

    def test_config_lines_that_start_like_a_sign_in_question(self):
        # The device echoes byte by byte: "user", "pass" and "login" show
        # alone before the rest of the line comes back.
        with peers.devsim("--mode", "ios", "--privileged", "--echo", "slow:40") as dev:
            for line in ("username bob password abc", "password abc", "login local"):
                with self.subTest(line=line):
                    status, out, err = self.run_bin(["exec", *self.telnet(dev), "--json", "configure terminal",
                                                     line, "end"])
                    self.assertEqual(status, 0, out + err)
                    report = json.loads(out)
                    self.assertEqual([c["prompt"] for c in report["commands"]], ["R1(config)#", "R1(config)#", "R1#"])
                    self.assertEqual([e["line"] for e in dev.journal.events("line")][-3:],
                                     ["configure terminal", line, "end"])

    def test_a_pager_prompt_the_device_left_is_not_answered(self):
        # The device turns its first page by itself right after drawing the
        # prompt; a space sent for it would land at the command prompt. The
        # race is the device's, so the run is repeated.
        with peers.devsim("--mode", "ios", "--privileged", "--pager", "24", "--pager-self-turn") as dev:
            for _ in range(10):
                status, out, err = self.run_bin(["exec", *self.telnet(dev), "--json", "show tech-support",
                                                 "show clock"])
                self.assertEqual(status, 0, out + err)
            lines = [e["line"] for e in dev.journal.events("line")]
            self.assertEqual(lines, ["show tech-support", "show clock"] * 10)
            self.assertEqual([e["key"] for e in dev.journal.events("pager")], ["\n", " ", " "] * 10)

    def test_secrets_typed_in_commands_are_masked_where_shown(self):
        with peers.devsim("--mode", "ios", "--privileged") as dev:
            line = "username bob password Xyz12345"
            masked = "username bob password \u2022\u2022\u2022\u2022"
            audit = self.path("audit.jsonl")
            status, out, err = self.run_bin(["exec", "--host", "127.0.0.1", "--protocol", "telnet", "--port",
                                             str(dev.port), "--trace-io", "--json", "--audit", audit,
                                             "configure terminal", line, "end"])
            self.assertEqual(status, 0, err)
            self.assertEqual([c["command"] for c in json.loads(out)["commands"]],
                             ["configure terminal", masked, "end"])
            self.assertIn(line, [e["line"] for e in dev.journal.events("line")])   # the device got it as typed
            shown = {"stdout": out, "stderr": err}
            for root, _, files in os.walk(self.path("logs")):
                for name in files:
                    with open(os.path.join(root, name), encoding="utf-8", errors="replace") as f:
                        shown[name] = f.read()
            with open(audit, encoding="utf-8") as f:
                shown["audit"] = f.read()
            self.assertIn(masked, shown["audit"])
            exec_notes = [l for t in shown.values() for l in t.splitlines() if "[exec] username" in l]
            tx_lines = [l for t in shown.values() for l in t.splitlines() if re.search(r" tx \d+ username", l)]
            self.assertEqual(exec_notes, ["[exec] " + masked])
            self.assertEqual(len(tx_lines), 1, shown.keys())
            self.assertNotIn("Xyz12345", tx_lines[0])
            self.assertNotIn("Xyz12345", shown["audit"] + out + err)

    def test_a_device_printed_password_is_masked_never_cut(self):
        # The sign-in password is also a line of the configuration.
        secret = "boot-start-marker"
        with peers.devsim("--mode", "ios", "--privileged", "--login", "ops:" + secret) as dev:
            status, out, err = self.run_bin(["exec", *self.telnet(dev), "--user", "ops", "--password", secret,
                                             "--json", "--cmd", "show running-config"])
            self.assertEqual(status, 0, err)
            lines = json.loads(out)["commands"][0]["output"].splitlines()
            self.assertEqual(lines[lines.index("boot-end-marker") - 1], "<redacted>")
            self.assertNotIn(secret, out + err)

            inv = self.write("inv.yaml", f'- host: "127.0.0.1"\n  port: {dev.port}\n  protocol: telnet\n'
                                         f'  credential: lab\n')
            status, out, err = self.run_bin(["fleet", "--inventory", inv, "--user", "ops", "--output", "json",
                                             "--cmd", "show running-config"], {"QUIVENLY_CRED_lab": secret})
            self.assertEqual(status, 0, err)
            lines = json.loads(out)["results"][0]["output"]["commands"][0]["output"].splitlines()
            self.assertEqual(lines[lines.index("boot-end-marker") - 1], "***")
            self.assertNotIn(secret, out + err)


class SerialWake(Base):
    def test_wake_brings_a_console_left_in_a_pager_back_to_its_prompt(self):
        # Enter only turns the listing by a line; the wake's keys end it.
        with peers.devsim("--pty", "--mode", "ios", "--privileged", "--pager", "24", "--start-in-pager") as dev:
            status, out, err = self.run_bin(["exec", "--serial", dev.link, "--baud", "115200", "--no-log", "--wake",
                                             "--json", "--cmd", "show clock"])
            self.assertEqual(status, 0, out + err)
            report = json.loads(out)
            self.assertIn("UTC", report["commands"][-1]["output"])
            typed = [e["data"] for e in dev.journal.events("data") if e.get("dir") == "in"]
            self.assertEqual(typed[:2], ["\x1e\x1e\x1e", "\x03q\x15\r"])
            self.assertEqual([c["command"] for c in report["commands"]], ["terminal length 0", "show clock"])
            self.assertIn("show clock", [e["line"] for e in dev.journal.events("line")])


if __name__ == "__main__":
    unittest.main()
