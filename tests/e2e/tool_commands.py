"""quivenly check, the ostrovane passthrough and --bench-connect: a port
check against a loopback listener and a closed port, a fake ostrovane on
PATH that records the argv it was given, and one timed SSH connection to
the test sshd."""
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402

BIN = os.environ.get("QUIVENLY_BIN", "quivenly")

FAKE_TOOL = """#!/usr/bin/python3
import json, os, sys
data = sys.stdin.read()
with open(os.environ["OSTROVANE_RECORD"], "w") as f:
    json.dump({"argv": sys.argv[1:], "stdin": data}, f)
print("ostrovane ran")
sys.exit(int(os.environ.get("OSTROVANE_EXIT", "0")))
"""


def run(args, d, stdin=b"", timeout=40, **extra):
    e = dict(os.environ, QUIVENLY_CONFIG_DIR=d, QUIVENLY_LOG_DIR=os.path.join(d, "logs"))
    e.pop("QUIVENLY_PASSWORD", None)
    e.update(extra)
    r = subprocess.run([BIN, *args], input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=timeout, env=e, check=False)
    return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


def default_route_interface():
    """The kernel's IPv4 default route with the lowest metric, as the program reads it."""
    best = None
    with open("/proc/net/route") as f:
        next(f)
        for line in f:
            parts = line.split()
            if len(parts) < 7 or parts[1] != "00000000" or not int(parts[3], 16) & 1:
                continue
            if parts[0] == "lo" or re.match(r"(?i)(docker|br-|bridge|veth|virbr|utun|tun|tap|wg|zt|ifb)", parts[0]):
                continue
            if best is None or int(parts[6]) < best[1]:
                best = (parts[0], int(parts[6]))
    return best[0] if best else None


def refused_port(case):
    """A port that refuses connections until the test case ends."""
    refusing = peers.RefusingPort()
    case.addCleanup(refusing.close)
    return refusing.port


class Check(unittest.TestCase):
    def test_open_and_refused_ports(self):
        with tempfile.TemporaryDirectory(prefix="qv-check-") as d:
            listener = socket.socket()
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            port = listener.getsockname()[1]
            try:
                self.assertEqual(run(["check", f"127.0.0.1:{port}"], d), (0, f"127.0.0.1:{port} open\n", ""))
                # --port wins over the port of the target text.
                self.assertEqual(run(["check", "127.0.0.1:1", "--port", str(port), "--json"], d),
                                 (0, f'{{"error":null,"host":"127.0.0.1","ok":true,"port":{port}}}\n', ""))
            finally:
                listener.close()
            closed = refused_port(self)
            status, out, err = run(["check", "--host", "127.0.0.1", "-P", str(closed), "--json"], d)
            self.assertEqual((status, err), (1, ""))
            self.assertEqual(list(json.loads(out)), ["error", "host", "ok", "port"])
            self.assertEqual(json.loads(out)["error"],
                             f"Connection refused by 127.0.0.1:{closed}. The host is up but nothing is accepting "
                             "that port. (Connection refused (os error 111))")
            status, out, err = run(["check", f"127.0.0.1:{closed}"], d)
            self.assertEqual((status, out), (1, ""))
            self.assertTrue(err.startswith(f"Connection refused by 127.0.0.1:{closed}."), err)
            for args in (["check"], ["check", "   "]):
                self.assertEqual(run(args, d), (2, "", "Usage: quivenly check HOST[:PORT]\n"))


class Ostrovane(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="qv-ostrovane-")
        self.d = self.tmp.name
        self.bin = os.path.join(self.d, "bin")
        self.decoy = os.path.join(self.d, "decoy")
        os.makedirs(self.bin)
        os.makedirs(self.decoy)
        tool = os.path.join(self.bin, "ostrovane")
        with open(tool, "w") as f:
            f.write(FAKE_TOOL)
        os.chmod(tool, 0o755)
        # Found earlier on PATH but not runnable: a plain file and a folder.
        with open(os.path.join(self.decoy, "ostrovane"), "w") as f:
            f.write(FAKE_TOOL)
        os.makedirs(os.path.join(self.d, "ostrovane"))
        self.record = os.path.join(self.d, "record.json")
        # A relative folder holding a runnable tool is never used.
        os.makedirs(os.path.join(self.d, "rel"))
        rel_tool = os.path.join(self.d, "rel", "ostrovane")
        with open(rel_tool, "w") as f:
            f.write("#!/bin/sh\nexit 42\n")
        os.chmod(rel_tool, 0o755)
        self.path = ":".join(["rel", "", self.decoy, self.d, self.bin])

    def tearDown(self):
        self.tmp.cleanup()

    def call(self, *args, stdin=b"", **extra):
        if os.path.exists(self.record):
            os.remove(self.record)
        r = subprocess.run([BIN, "ostrovane", *args], input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=30, cwd=self.d,
                           env=dict(os.environ, PATH=self.path, OSTROVANE_RECORD=self.record,
                                    QUIVENLY_CONFIG_DIR=self.d, **extra))
        recorded = None
        if os.path.exists(self.record):
            with open(self.record) as f:
                recorded = json.load(f)
        return r.returncode, r.stdout.decode(), r.stderr.decode(), recorded

    def test_arguments_are_rewritten_for_the_tool(self):
        iface = default_route_interface()
        with_iface = ["--iface", iface] if iface else []
        cases = [
            (["traceroute", "--host", "192.0.2.10", "--iface", "Ethernet"],
             ["traceroute", "--target", "192.0.2.10", "--iface", "Ethernet"]),
            (["traceroute", "--target", "192.0.2.10", "--host", "198.51.100.1", "--iface", "eth9"],
             ["traceroute", "--target", "192.0.2.10", "--iface", "eth9"]),
            (["--interface", "Wi-Fi", "interfaces"], ["interfaces", "--iface", "Wi-Fi"]),
            (["doctor"], ["doctor"]),
            (["doctor", "--host", "-x"], ["doctor", "-x"]),
        ]
        if iface:
            cases += [(["--host", "192.0.2.10"], ["traceroute", "--target", "192.0.2.10", *with_iface]),
                      (["scan"], ["scan", *with_iface])]
        for args, want in cases:
            with self.subTest(args=args):
                status, out, err, rec = self.call(*args, stdin=b"typed input")
                self.assertEqual((status, out, err), (0, "ostrovane ran\n", ""))
                self.assertEqual(rec, {"argv": want, "stdin": "typed input"})

    def test_statuses(self):
        status, out, err, rec = self.call("doctor", OSTROVANE_EXIT="3")
        self.assertEqual((status, rec["argv"]), (1, ["doctor"]))
        status, out, err, rec = self.call()
        self.assertEqual((status, out, rec), (2, "", None))
        self.assertEqual(err, "Usage: quivenly ostrovane traceroute --target 192.0.2.10 --iface IFACE\n"
                              "Ostrovane has no --host. Arguments after ostrovane are passed through.\n")
        self.path = ":".join(["rel", self.decoy])
        for args in ((), ("--host", "192.0.2.10")):
            status, out, err, rec = self.call(*args)
            self.assertEqual((status, out, rec), (1, "", None))
            self.assertEqual(err, "Ostrovane is not installed. Put the ostrovane binary on PATH. "
                                  "Quivenly did not start a scan.\n")


class BenchConnect(unittest.TestCase):
    def test_one_timed_connection(self):
        with peers.sshd() as srv, tempfile.TemporaryDirectory(prefix="qv-bench-") as d:
            status, out, err = run(["--bench-connect", f"{srv.user}@127.0.0.1:{srv.port}"], d,
                                   QUIVENLY_PASSWORD=srv.password)
            self.assertEqual(status, 0, err)
            self.assertRegex(out, r"^connect_prompt_ms \d+\n$")
            closed = refused_port(self)
            status, out, err = run(["--bench-connect", f"{srv.user}@127.0.0.1:{closed}"], d,
                                   QUIVENLY_PASSWORD=srv.password)
            self.assertEqual(status, 1)
            self.assertRegex(out, r"^connect_failed_ms \d+\n$")
            self.assertNotEqual(err, "")

    def test_malformed_targets(self):
        with tempfile.TemporaryDirectory(prefix="qv-bench-") as d:
            for target in ("x", "@host", "user@", "u@[::1]", "u@h:70000", "u@:22"):
                with self.subTest(target=target):
                    self.assertEqual(run(["--bench-connect", target], d),
                                     (2, "", "Expected user@host or user@host:port.\n"))
            self.assertEqual(run(["--bench-connect"], d),
                             (2, "", "Usage: quivenly --bench-connect user@host[:port]\n"))


if __name__ == "__main__":
    try:
        unittest.main()
    except peers.PeerUnavailable as e:
        peers.skip(str(e))
