"""The network tools between two network namespaces of the test's own, joined
by a veth pair: scoped IPv6 link-local targets by interface name and by index
(nmap -6 is the oracle), and a Telnet session to devsim over one."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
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
        self.pair = netns.Pair().__enter__()

    def tearDown(self):
        self.pair.__exit__(None, None, None)
        shutil.rmtree(self.dir, ignore_errors=True)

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


if __name__ == "__main__":
    unittest.main()
