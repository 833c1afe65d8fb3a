"""The network tools between two network namespaces of the test's own, joined
by a veth pair: scoped IPv6 link-local targets by interface name and by index
(nmap -6 is the oracle), and a Telnet session to devsim over one."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import netns  # noqa: E402
import peers  # noqa: E402

BIN = os.environ.get("QUIVENLY_BIN", "quivenly")


def nmap_open(pair, side, args):
    status, out, err = pair.run(side, ["nmap", "-sT", "-Pn", "-n", "-oG", "-", *args])
    assert status == 0, err
    ports = out.split("Ports: ")[1].split("\t")[0].split(", ") if "Ports: " in out else []
    return sorted(int(p.split("/")[0]) for p in ports if "/open/" in p)


class Base(unittest.TestCase):
    def setUp(self):
        why = netns.available()
        if why:
            peers.skip(why)
        self.dir = tempfile.mkdtemp(prefix="qv-netns-")
        self.env = dict(os.environ, QUIVENLY_CONFIG_DIR=self.dir, QUIVENLY_LOG_DIR=os.path.join(self.dir, "logs"))
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.pair = netns.Pair().__enter__()
        self.addCleanup(self.pair.__exit__, None, None, None)

    def qv(self, args, side="a", timeout=120, env=None):
        return self.pair.run(side, [BIN, *args], timeout=timeout, env=env or self.env)


class ScopedIPv6(Base):
    def test_link_local_targets_by_name_and_index(self):
        p = self.pair
        p.listen("b", [22, 44001])
        _, index, _ = p.run("a", ["cat", f"/sys/class/net/{p.a_if}/ifindex"])
        for zone in (p.a_if, index.strip()):
            host = f"{p.b6}%{zone}"
            with self.subTest(host=host):
                status, out, err = self.qv(["scan", "--host", host, "--ports", "22,44001,44002"])
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(out, f"22\topen\tssh\n44001\topen\t\n2 open of 3 checked on {host}\n")
                self.assertEqual(nmap_open(p, "a", ["-6", "-p", "22,44001,44002", host]), [22, 44001])
        # The trace's TCP probe stands in when no trace program can run.
        bare = tempfile.mkdtemp(dir=self.dir)
        env = dict(self.env, PATH=bare)
        status, out, _ = self.qv(["trace", "--host", f"{p.b6}%{p.a_if}", "--port", "44001"], env=env)
        self.assertEqual(out, "Hop-by-hop traceroute is not available without extra permissions. From the system "
                              "route, the TCP port accepted a connection on port 44001.\n")
        # An interface this side does not have is a name that does not resolve.
        status, out, err = self.qv(["check", f"[{p.b6}%nosuch0]:22"])
        self.assertEqual(status, 1)
        self.assertNotIn("Invalid argument", err)

    def test_a_telnet_session_to_a_scoped_address(self):
        p = self.pair
        dev = p.popen("b", [peers.PYTHON, os.path.join(peers.PEERS_DIR, "devsim.py"), "--telnet", "0", "--bind", "::",
                            "--mode", "ios", "--privileged"], stdout=subprocess.PIPE)
        port = json.loads(dev.stdout.readline())["port"]
        status, out, err = self.qv(["exec", "--host", f"{p.b6}%{p.a_if}", "--protocol", "telnet", "--port", str(port),
                                    "--no-log", "--cmd", "show clock"])
        self.assertEqual(status, 0, err)
        self.assertIn("UTC", out)


class Scan(Base):
    """Verdicts beside nmap's, open lines as they are known, and dropped
    ports that hold one probe each, not a batch."""

    def setUp(self):
        super().setUp()
        peers.need_programs("nft", "nmap")
        self.opened = [44001, 44101, 44140, 44300]
        self.dropped = [44002] + [44100 + 32 * k for k in range(8)]
        self.pair.listen("b", self.opened, addr="0.0.0.0")
        self.pair.nft("b", "table inet qv {\n chain input {\n  type filter hook input priority 0; policy accept;\n"
                           "  tcp dport { " + ", ".join(map(str, self.dropped)) + " } drop\n }\n}\n")

    def timed_scan(self, ports):
        """The scan's output lines, each with the seconds since the start."""
        t0 = time.monotonic()
        proc = self.pair.popen("a", [BIN, "scan", "--host", self.pair.b4, "--ports", ports], stdout=subprocess.PIPE,
                               env=self.env)
        lines = [(line.decode().rstrip("\n"), time.monotonic() - t0) for line in proc.stdout]
        self.assertEqual(proc.wait(), 0)
        return lines

    def test_an_open_line_goes_out_before_a_dropped_port_ends(self):
        lines = self.timed_scan("44001,44002")
        self.assertEqual([l for l, _ in lines], ["44001\topen\t", f"1 open of 2 checked on {self.pair.b4}"])
        # The dropped port's probe waits its whole 400 ms; the open line
        # does not wait with it.
        self.assertGreater(lines[1][1] - lines[0][1], 0.2, lines)
        self.assertEqual(nmap_open(self.pair, "a", ["-p", "44001,44002", self.pair.b4]), [44001])

    def test_dropped_ports_each_hold_one_probe(self):
        lines = self.timed_scan("44100-44355")
        opened = [p for p in self.opened if p >= 44100]
        self.assertEqual([l for l, _ in lines],
                         [f"{p}\topen\t" for p in opened] + [f"{len(opened)} open of 256 checked on {self.pair.b4}"])
        # Eight dropped ports, one in every 32: probes waiting for them in
        # batches would take 8 x 400 ms; kept in flight side by side they
        # take about one time-out.
        self.assertLess(lines[-1][1], 2.0, lines)
        self.assertEqual(nmap_open(self.pair, "a", ["-T4", "-p", "44100-44355", self.pair.b4]), opened)


# Runs inside a namespace: a headless instance on that side's loopback, one
# POST, the answer's body on standard output.
API_CALL = """
import json, subprocess, sys, urllib.request
bin, path, body, token = sys.argv[1:5]
p = subprocess.Popen([bin, "--headless", "--port", "0", "--json"], stdout=subprocess.PIPE)
try:
    port = json.loads(p.stdout.readline())["port"]
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=body.encode(), method="POST",
                                 headers={"Authorization": "Bearer " + token})
    with urllib.request.urlopen(req, timeout=100) as r:
        sys.stdout.write(r.read().decode())
finally:
    p.terminate()
    p.wait()
"""


# Runs inside a namespace: a headless instance opens a Telnet session with a
# capture, waits for the prompt, closes it and waits for dumpcap to finish
# the file; prints {"open": ..., "capturePath": ...}.
CAPTURED_SESSION = """
import json, os, subprocess, sys, time, urllib.request
bin, profile, token = sys.argv[1], json.loads(sys.argv[2]), sys.argv[3]
p = subprocess.Popen([bin, "--headless", "--port", "0", "--json"], stdout=subprocess.PIPE)
def call(method, path, body=None):
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", method=method,
                                 data=None if body is None else json.dumps(body).encode(),
                                 headers={"Authorization": "Bearer " + token})
    with urllib.request.urlopen(req, timeout=60) as r:
        return json.loads(r.read())
try:
    port = json.loads(p.stdout.readline())["port"]
    opened = call("POST", "/v1/sessions", profile)
    end = time.monotonic() + 20
    while "R1>" not in call("GET", "/v1/sessions/" + opened["id"])["output"] and time.monotonic() < end:
        time.sleep(0.05)
    call("DELETE", "/v1/sessions/" + opened["id"])
    path = opened["capturePath"]
    def dumpcap_running():
        for pid in os.listdir("/proc"):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if path.encode() in f.read():
                        return True
            except (OSError, ValueError):
                pass
        return False
    while dumpcap_running() and time.monotonic() < end + 10:
        time.sleep(0.05)
    print(json.dumps({"open": opened, "capturePath": path}))
finally:
    p.terminate()
    p.wait()
"""


class SessionCapture(Base):
    def test_the_capture_holds_the_whole_connection(self):
        peers.need_programs("dumpcap", "tshark")
        p = self.pair
        dev = p.popen("b", [peers.PYTHON, os.path.join(peers.PEERS_DIR, "devsim.py"), "--telnet", "0", "--bind",
                            "0.0.0.0", "--mode", "ios"], stdout=subprocess.PIPE)
        port = json.loads(dev.stdout.readline())["port"]
        token = "qv-netns-token"
        profile = {"protocol": "telnet", "host": p.b4, "port": port, "logEnabled": False, "startCapture": True}
        for attempt in range(3):   # every time, not once in a while
            with self.subTest(attempt=attempt):
                status, out, err = p.run("a", [peers.PYTHON, "-c", CAPTURED_SESSION, BIN, json.dumps(profile), token],
                                         env=dict(self.env, QUIVENLY_API_TOKEN=token))
                self.assertEqual(status, 0, err)
                path = json.loads(out)["capturePath"]
                r = subprocess.run(["tshark", "-r", path, "-d", f"tcp.port=={port},telnet", "-T", "fields", "-e", "tcp.flags.syn", "-e", "tcp.flags.ack",
                                    "-e", "tcp.dstport", "-e", "telnet.cmd"], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, timeout=60, check=True)
                frames = [line.split("\t") for line in r.stdout.decode().splitlines()]
                self.assertTrue(frames, r.stderr)
                syn = frames[0]
                self.assertEqual((syn[0], syn[1], syn[2]), ("1", "0", str(port)), "the file starts with the SYN")
                self.assertEqual(frames[1][:2], ["1", "1"], "then the SYN-ACK")
                self.assertTrue(any(f[3] for f in frames), "the Telnet negotiation is there")
                r = subprocess.run(["tshark", "-r", path, "-Y", 'tcp.payload contains "R1>"'],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60, check=True)
                self.assertTrue(r.stdout.strip(), "and the first prompt")


class Trace(Base):
    """quivenly trace over the real traceroute, its hops through the API."""

    def setUp(self):
        super().setUp()
        peers.need_programs("traceroute", "nft")

    def api_trace(self, host):
        token = "qv-netns-token"
        status, out, err = self.pair.run("a", [peers.PYTHON, "-c", API_CALL, BIN, "/v1/trace",
                                               json.dumps({"host": host}), token],
                                         env=dict(self.env, QUIVENLY_API_TOKEN=token))
        self.assertEqual(status, 0, err)
        return json.loads(out)

    def test_a_host_given_by_name_is_reached(self):
        hosts = os.path.join(self.dir, "hosts")
        with open(hosts, "w") as f:
            f.write(f"127.0.0.1 localhost\n{self.pair.b4} r2.lab\n")
        # A private /etc/hosts for this one run; the machine's stays as it is.
        status, out, err = self.pair.run("a", ["unshare", "-m", "sh", "-c", 'mount --bind "$0" /etc/hosts && exec "$@"',
                                               hosts, BIN, "trace", "--host", "r2.lab"], env=self.env)
        self.assertEqual((status, out), (0, "The trace reached r2.lab.\n"), err)

    def test_annotations_zones_and_a_local_firewall(self):
        p = self.pair
        # The target answers "administratively prohibited": traceroute's !X.
        p.nft("b", "table ip qv {\n chain input {\n  type filter hook input priority 0; policy accept;\n"
                   "  udp dport 33434-33999 reject with icmp type admin-prohibited\n }\n}\n")
        r = self.api_trace(p.b4)
        self.assertEqual(r["summary"], f"The trace reached {p.b4}.")
        self.assertEqual([(h["hop"], h["address"], h["name"]) for h in r["hops"]], [(1, p.b4, "")])
        # A link-local hop: the zone stays with the host, apart from the address.
        host = f"{p.b6}%{p.a_if}"
        r = self.api_trace(host)
        self.assertEqual(r["summary"], f"The trace reached {host}.")
        self.assertEqual([(h["hop"], h["address"], h["name"]) for h in r["hops"]], [(1, p.b6, "")])
        # This side's own firewall refuses the probes as they are sent.
        p.nft("a", "table ip qv {\n chain output {\n  type filter hook output priority 0; policy accept;\n"
                   "  udp dport 33434-33999 reject\n }\n}\n")
        status, out, _ = self.qv(["trace", "--host", p.b4])
        self.assertEqual((status, out), (0, f"The trace toward {p.b4} did not leave this machine: a local firewall "
                                            "refused the probes.\n"))


if __name__ == "__main__":
    unittest.main()
