"""quivenly fleet against several devsim devices over Telnet (and one on a
pty): each device runs in a child exec, the per-device lines, the summary,
the exit status, the JSON and CSV reports, and the login password never
shown anywhere."""
import contextlib
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402

BIN = os.environ.get("QUIVENLY_BIN", "quivenly")

# The devices print this in every "show clock" line, so a password equal to
# it shows whether what a child prints is masked.
PASSWORD = "UTC"
COMMANDS = ["--cmd", "show clock", "--cmd", "show running-config"]


class FleetBase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="qv-fleet-")
        self.config = os.path.join(self.tmp.name, "config")
        os.makedirs(self.config)

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, text):
        path = os.path.join(self.tmp.name, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def fleet(self, args, timeout=90, password=PASSWORD):
        env = dict(os.environ, QUIVENLY_CONFIG_DIR=self.config, QUIVENLY_LOG_DIR=os.path.join(self.tmp.name, "logs"),
                   QUIVENLY_CRED_lab=password)
        for name in ("QUIVENLY_PASSWORD", "QUIVENLY_JSON", "QUIVENLY_AGENT", "QUIVENLY_TIMEOUT", "SSH_AUTH_SOCK"):
            env.pop(name, None)
        r = subprocess.run([BIN, "fleet", *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=timeout, env=env, check=False)
        out, err = r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")
        return r.returncode, out, err


class MixedFleet(FleetBase):
    """Five devices: two that run both commands, one that refuses the
    password, one whose user mode refuses the second command, and a port
    nothing listens on."""

    @contextlib.contextmanager
    def devices(self):
        with contextlib.ExitStack() as stack:
            def dev(addr, *args):
                return stack.enter_context(peers.devsim("--bind", addr, "--mode", "ios", *args))
            good1 = dev("127.0.0.2", "--privileged", "--login", "ops:" + PASSWORD)
            good2 = dev("127.0.0.3", "--privileged", "--login", "ops:" + PASSWORD)
            wrong = dev("127.0.0.4", "--privileged", "--login", "ops:plover9")
            userm = dev("127.0.0.5", "--login", "ops:" + PASSWORD)
            refusing = stack.enter_context(peers.RefusingPort())
            yield [("127.0.0.2", good1.port), ("127.0.0.3", good2.port), ("127.0.0.4", wrong.port),
                   ("127.0.0.5", userm.port), ("127.0.0.1", refusing.port)]

    def list_inventory(self, devs):
        text = "# lab routers\n"
        for i, (host, port) in enumerate(devs):
            text += f'- host: "{host}"\n  port: {port}\n  protocol: telnet\n  credential: lab\n'
            if i == 1:
                text += "  profile: ios\n"
        return self.write("inv.yaml", text)

    def csv_inventory(self, devs):
        text = "Host, Port, Protocol, Credential, Site\n"
        text += "".join(f"{h},{p},telnet,lab,lab-a\n" for h, p in devs)
        return self.write("inv.csv", text)

    def assert_no_password(self, *texts):
        for t in texts:
            self.assertNotIn(PASSWORD, t)

    def test_text_report_summary_and_status(self):
        with self.devices() as devs:
            inv = self.list_inventory(devs)
            status, out, err = self.fleet(["--inventory", inv, "--user", "ops", "--timeout", "5",
                                           "--concurrency", "3", *COMMANDS])
        self.assertEqual(status, 1, out + err)
        lines = out.split("\n")
        self.assertEqual(lines[-1], "")
        self.assertEqual(lines[-2], "2 ok, 3 failed")
        per_device = [l for l in lines[:-2] if not l.startswith("Fix:")]
        self.assertEqual(sorted(l for l in per_device if l.endswith(" ok")),
                         ["127.0.0.2 ok", "127.0.0.3 ok"])
        failed = {l.split(" ")[0]: l for l in per_device if not l.endswith(" ok")}
        self.assertEqual(sorted(failed), ["127.0.0.1", "127.0.0.4", "127.0.0.5"])
        self.assertTrue(failed["127.0.0.4"].startswith("127.0.0.4 failed Still at a login or password prompt."))
        self.assertEqual(failed["127.0.0.5"], "127.0.0.5 failed % Invalid input detected at '^' marker.")
        self.assertTrue(failed["127.0.0.1"].startswith("127.0.0.1 failed Connection refused"), failed)
        # Standard error repeats the devices that did not complete, in
        # inventory order.
        err_hosts = [l.split(" ")[0] for l in err.split("\n") if l and not l.startswith("Fix:")]
        self.assertEqual(err_hosts, ["127.0.0.4", "127.0.0.5", "127.0.0.1"])
        self.assertIn("127.0.0.5 failed: % Invalid input detected at '^' marker.\n", err)
        self.assert_no_password(out, err)

    def test_json_and_csv_reports(self):
        with self.devices() as devs:
            status, out, err = self.fleet(["--inventory", self.list_inventory(devs), "--user", "ops",
                                           "--timeout", "5", "--output", "json", "--concurrency", "10", *COMMANDS])
            self.assertEqual(status, 1, err)
            self.assertEqual(out.count("\n"), 1)
            report = json.loads(out)
            self.assertEqual(list(report), ["exit", "results", "summary"])
            self.assertEqual((report["exit"], report["summary"]), (1, "2 ok, 3 failed"))
            results = report["results"]
            self.assertEqual([r["host"] for r in results], [h for h, _ in devs])
            for r in results:
                self.assertEqual(list(r), ["error", "host", "ok", "output", "status", "text"])
            self.assertEqual([(r["ok"], r["status"]) for r in results],
                             [(True, "complete")] * 2 + [(False, "failed")] * 3)
            first = results[0]
            self.assertEqual(first["error"], "")
            self.assertEqual([c["command"] for c in first["output"]["commands"]], ["show clock", "show running-config"])
            # The clock line holds the password: the child's report is masked.
            self.assertTrue(first["text"].startswith("*10:00:00.000 *** "), first["text"])
            self.assertIn("hostname R1", first["text"])
            self.assertEqual(results[3]["error"], "% Invalid input detected at '^' marker.")
            self.assertEqual(results[3]["output"]["commands"][1]["matched_error"], results[3]["error"])
            self.assertEqual(results[4]["output"], "")
            self.assert_no_password(out, err)

            # The same devices from a CSV inventory (its extra column ignored).
            status, out, err = self.fleet(["--inventory", self.csv_inventory(devs), "--user", "ops",
                                           "--timeout", "5", "--output", "csv", *COMMANDS])
        self.assertEqual(status, 1, err)
        self.assertEqual(err, "2 ok, 3 failed\n")
        self.assertTrue(out.startswith("host,ok,status,error\n127.0.0.2,true,complete,\n127.0.0.3,true,complete,\n"),
                        out)
        # The Invalid input error holds a quote mark; the refused connection
        # holds a comma and a second line; both come back quoted.
        self.assertIn("127.0.0.5,false,failed,% Invalid input detected at '^' marker.\n", out)
        self.assertRegex(out, r'\n127\.0\.0\.1,false,failed,"Connection refused by 127\.0\.0\.1:\d+\. [^"]*\nFix: ')
        self.assertTrue(out.endswith('"\n'))
        self.assert_no_password(out, err)


class SerialItem(FleetBase):
    def test_serial_entry_port_is_the_line_speed(self):
        with peers.devsim("--pty", "--mode", "ios", "--privileged") as dev:
            inv = self.write("inv.yaml", f"- host: {dev.link}\n  protocol: serial\n  port: 9600\n")
            status, out, err = self.fleet(["--inventory", inv, "--timeout", "3", "--terminator", "!",
                                           "--output", "json", "--cmd", "show clock"])
            speeds = [e["baud"] for e in dev.journal.events() if e.get("event") == "termios" and not e.get("initial")]
        self.assertEqual(speeds[-1:], [9600], out + err)
        report = json.loads(out)
        self.assertEqual(report["results"][0]["host"], dev.link)
        # --terminator is handed to the child exec, which knows it; whether
        # the console answered before the first command is up to the line.
        result = report["results"][0]
        self.assertNotIn("Unknown option", result["error"])
        expected = 0 if result["ok"] else 3 if result["status"] in ("timeout", "partial") else 1
        self.assertEqual(status, expected, out)


class Refusals(FleetBase):
    def test_inventory_and_usage_refusals_and_the_dry_run(self):
        missing = os.path.join(self.tmp.name, "missing.yaml")
        cases = [
            ([], "", "Usage: quivenly fleet --inventory FILE [--cmd CMD] [--concurrency N] [--output json]\n", 2),
            (["--inventory", missing, "--cmd", "x"], "", f"Could not read {missing}: No such file or directory\n", 1),
            (["--inventory", self.write("p.yaml", "- host: r1\n  password: hunter2\n"), "--cmd", "x"], "",
             "An inventory must name a credential ref, not a password.\n", 1),
            (["--inventory", self.write("e.yaml", "# nothing\n"), "--cmd", "x"], "",
             "The inventory has no devices.\n", 1),
            (["--inventory", self.write("n.yaml", "- host: r1\n"), "--dry-run"], "", "Pass --cmd or --file.\n", 2),
        ]
        for args, want_out, want_err, want_status in cases:
            with self.subTest(args=args):
                self.assertEqual(self.fleet(args), (want_status, want_out, want_err))
        cmds = self.write("cmds.txt", "# before the window\nshow version\n\n  show clock  \n")
        inv = self.write("two.csv", "host,port\nr1,\nr2,2222\n")
        status, out, err = self.fleet(["--inventory", inv, "--cmd", "--first", "--file", cmds, "--dry-run"])
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out, "dry-run: send nothing\n"
                              "This plan does not connect and does not read credential values.\n"
                              "host: r1\n  command: --first\n  command: show version\n  command: show clock\n"
                              "host: r2\n  command: --first\n  command: show version\n  command: show clock\n")


class SshFleet(FleetBase):
    def test_a_first_seen_host_key_is_accepted_only_when_asked(self):
        with peers.sshd("--devsim-args", "--mode ios --privileged") as srv:
            inv = self.write("ssh.yaml", f'- host: "{srv.host}"\n  port: {srv.port}\n  protocol: ssh\n'
                                         f'  user: {srv.devsim_user}\n  credential: lab\n')
            args = ["--inventory", inv, "--cmd", "show clock", "--timeout", "10"]
            status, out, err = self.fleet(args, password=srv.password)
            self.assertNotEqual(status, 0, out)
            self.assertIn("pass --accept-new or --trust-host-key", out + err)
            self.assertNotIn("Trust this host key", out + err)
            for flag in ("--accept-new", "--trust-host-key"):
                with self.subTest(flag=flag):
                    known = os.path.join(self.config, "known_hosts.json")
                    if os.path.exists(known):
                        os.remove(known)
                    status, out, err = self.fleet([*args, flag], password=srv.password)
                    self.assertEqual(status, 0, out + err)
                    with open(known, encoding="utf-8") as f:
                        self.assertIn(srv.fingerprints["ed25519"], f.read())


if __name__ == "__main__":
    unittest.main()
