"""The network tools from a shell and through the local API, on loopback:
`quivenly scan` beside nmap's view of the same ports, `ping` and `trace`
against the real system programs, and the API's scan, ping, trace and
max-sessions routes of a headless instance."""
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import sys
import threading
import unittest

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402

BIN = os.environ.get("QUIVENLY_BIN", "quivenly")
REQUIRED = os.environ.get("QUIVENLY_TEST_REQUIRE_PEERS") == "1"


def env_for(config_dir):
    return dict(os.environ, QUIVENLY_CONFIG_DIR=config_dir, QUIVENLY_LOG_DIR=os.path.join(config_dir, "logs"))


def run(args, config_dir, timeout=60):
    r = subprocess.run([BIN, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                       env=env_for(config_dir), check=False)
    return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


class Listeners:
    """`n` listening sockets on 127.0.0.1 and one port known to be closed."""

    def __init__(self, n):
        self.socks = []
        for _ in range(n):
            s = socket.socket()
            s.bind(("127.0.0.1", 0))
            s.listen(16)
            self.socks.append(s)
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        self.closed = probe.getsockname()[1]
        probe.close()

    @property
    def ports(self):
        return sorted(s.getsockname()[1] for s in self.socks)

    def close(self):
        for s in self.socks:
            s.close()


def need(tool):
    if shutil.which(tool):
        return True
    if REQUIRED:
        raise AssertionError(f"{tool} is required")
    return False


class Cli(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qv-net-")
        self.l = Listeners(3)

    def tearDown(self):
        self.l.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_scan_agrees_with_nmap_and_reports_in_port_order(self):
        ports = self.l.ports + [self.l.closed]
        text = ",".join(str(p) for p in reversed(ports))
        rc, out, err = run(["scan", "--host", "127.0.0.1", "--ports", text], self.dir)
        self.assertEqual(rc, 0, err)
        lines = out.splitlines()
        self.assertEqual(lines[:-1], [f"{p}\topen\t" for p in self.l.ports[::-1]],
                         "open lines as each batch is awaited, in list order")
        self.assertEqual(lines[-1], "3 open of 4 checked on 127.0.0.1")
        if need("nmap"):
            r = subprocess.run(["nmap", "-sT", "-Pn", "-n", "-oG", "-", "-p", text, "127.0.0.1"],
                               stdout=subprocess.PIPE, timeout=60, check=True)
            nmap_open = sorted(int(p.split("/")[0]) for p in r.stdout.decode().split("Ports: ")[1].split(", ")
                               if "/open/" in p)
            self.assertEqual(nmap_open, self.l.ports)

    def test_scan_refusals_and_statuses(self):
        cases = [
            (["scan", "--host", "a b"], 1, "Enter a hostname or IP address to scan. The name cannot contain spaces.\n"),
            (["scan"], 1, "Enter a hostname or IP address to scan. The name cannot contain spaces.\n"),
            (["scan", "--host", "h", "--ports", "0"], 2, "0 is outside 1\u201365535.\n"),
            (["scan", "--host", "h", "--ports", "top100"], 2, "\u201ctop100\u201d is not a port number.\n"),
        ]
        for args, status, text in cases:
            with self.subTest(args=args):
                rc, out, err = run(args, self.dir)
                self.assertEqual((rc, err), (status, text))
                self.assertEqual(out, "")

    def test_ping_and_trace(self):
        if not need("ping"):
            self.skipTest("ping is not installed")
        rc, out, _ = run(["ping"], self.dir)   # 127.0.0.1 when no host is given
        self.assertEqual(rc, 0, out)
        self.assertIn("64 bytes from 127.0.0.1", out)
        self.assertTrue(out.splitlines()[-1].startswith("127.0.0.1 is reachable (2/2 replies, avg "), out)
        rc, out, _ = run(["ping", "--host", "no-such-host.invalid"], self.dir)
        self.assertEqual(rc, 1, out)
        rc, out, _ = run(["trace"], self.dir)
        self.assertEqual((rc, out), (0, "Enter a host before running a traceroute.\n"))
        if need("traceroute"):
            rc, out, _ = run(["trace", "--host", "127.0.0.1", "--port", "x"], self.dir)
            self.assertEqual((rc, out), (0, "The trace reached 127.0.0.1.\n"))


class Api(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qv-net-api-")
        self.token = "qv-net-token"
        e = dict(env_for(self.dir), QUIVENLY_API_TOKEN=self.token)
        self.proc = subprocess.Popen([BIN, "--headless", "--port", "0", "--json"], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=e)
        self.port = json.loads(self.proc.stdout.readline())["port"]
        self.l = Listeners(2)

    def tearDown(self):
        self.l.close()
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.communicate()
        shutil.rmtree(self.dir, ignore_errors=True)

    def call(self, path, body):
        return peers.api_request(self.port, self.token, "POST", path, body)

    def test_scan_route(self):
        a, b = self.l.ports
        status, body = self.call("/v1/scan", {"target": "127.0.0.1", "ports": [b, str(a), " ", {}, self.l.closed],
                                              "concurrency": 0, "timeoutMs": 60000})
        self.assertEqual(status, 200, body)
        self.assertEqual([(r["port"], r["state"]) for r in body["rows"]],
                         sorted([(a, "open"), (b, "open"), (self.l.closed, "closed")]))
        self.assertEqual(list(body["rows"][0]), sorted(body["rows"][0]), "row keys sorted")
        self.assertTrue(body["savedPath"].endswith("_127.0.0.1_scan.txt"), body["savedPath"])
        with open(body["savedPath"]) as f:
            report = f.read()
        self.assertTrue(report.startswith("Port scan of 127.0.0.1\nport\tstate\tservice\tbanner\n"), report)
        for bad, text in [({"host": "a b"}, "Enter a hostname or IP address to scan. The name cannot contain spaces."),
                          ({"host": "h", "ports": "1-10001"}, "A custom range can cover at most 10000 ports.")]:
            with self.subTest(body=bad):
                self.assertEqual(self.call("/v1/scan", bad), (400, {"error": text}))

    def test_reports_saved_in_one_second_keep_their_own_files(self):
        a, b = self.l.ports
        bodies = [{"host": "127.0.0.1", "ports": [p]} for p in (a, b, self.l.closed)]
        answers = [None] * len(bodies)

        def scan(i):
            answers[i] = self.call("/v1/scan", bodies[i])
        threads = [threading.Thread(target=scan, args=(i,)) for i in range(len(bodies))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        paths = [body["savedPath"] for _, body in answers]
        self.assertEqual(len(set(paths)), 3, paths)
        for (status, body), asked in zip(answers, bodies):
            self.assertEqual(status, 200, body)
            with open(body["savedPath"]) as f:
                self.assertIn(f"\n{asked['ports'][0]}\t", f.read())
        stems = {os.path.basename(p).split("_127.0.0.1_")[0] for p in paths}
        if len(stems) == 1:   # all three in the same second
            self.assertEqual(sorted(os.path.basename(p).split("_127.0.0.1_")[1] for p in paths),
                             ["scan-2.txt", "scan-3.txt", "scan.txt"])

    def test_ping_trace_and_max_sessions(self):
        status, body = self.call("/v1/ping", {"hostname": "-x"})
        self.assertEqual((status, body["summary"]), (200, "Ping skipped: the target is not a hostname or IP address."))
        self.assertEqual(list(body), ["host", "reachable", "transmitted", "received", "avgMs", "summary"])
        status, body = self.call("/v1/trace", {"host": "  "})
        self.assertEqual((status, body["method"], body["summary"]),
                         (200, "none", "Enter a host before running a traceroute."))
        self.assertEqual(self.call("/v1/max-sessions", {}),
                         (501, {"error": "Open N sessions from the app. The API lists them as they connect."}))


if __name__ == "__main__":
    unittest.main()
