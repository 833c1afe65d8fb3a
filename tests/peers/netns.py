"""Two network namespaces joined by a veth pair, made and removed by the test
that uses them. Nothing leaves them: they have no route to the machine's own
networks.

    with netns.Pair() as n:                 # n.a, n.b: namespace names
        n.run("b", ["nft", "-f", "-"], input=b"...")
        srv = n.popen("b", [...])
        n.run("a", [BIN, "scan", "--host", f"{n.b6}%{n.a_if}"])

Side a holds veth0 with 10.44.0.1/24 and fe80::1, side b veth1 with
10.44.0.2/24 and fe80::2 (no duplicate-address wait, so they answer at
once). `n.b4`, `n.b6`, `n.a_if` and `n.b_if` name them. Needs root and
iproute2; `available()` says why not.
"""
import os
import shutil
import subprocess
import time

IP = shutil.which("ip") or "/usr/sbin/ip"


def available():
    """None when namespaces can be made here, else the reason."""
    if os.geteuid() != 0:
        return "network namespaces need root"
    if not os.access(IP, os.X_OK):
        return "iproute2 is not installed"
    return None


class Pair:
    a_if, b_if = "veth0", "veth1"
    a4, b4 = "10.44.0.1", "10.44.0.2"
    a6, b6 = "fe80::1", "fe80::2"

    def __init__(self, tag="qv"):
        stem = f"{tag}-{os.getpid()}-{id(self) & 0xffff:x}"
        self.a, self.b = stem + "-a", stem + "-b"
        self._procs = []

    def __enter__(self):
        try:
            for ns in (self.a, self.b):
                self._ip("netns", "add", ns)
                self._ip("-n", ns, "link", "set", "lo", "up")
            self._ip("-n", self.a, "link", "add", self.a_if, "type", "veth", "peer", "name", self.b_if,
                     "netns", self.b)
            for ns, dev, v4, v6 in ((self.a, self.a_if, self.a4, self.a6), (self.b, self.b_if, self.b4, self.b6)):
                self._ip("-n", ns, "addr", "add", v4 + "/24", "dev", dev)
                self._ip("-n", ns, "-6", "addr", "add", v6 + "/64", "dev", dev, "nodad")
                self._ip("-n", ns, "link", "set", dev, "up")
            self._wait_for_link()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        for p in self._procs:
            if p.poll() is None:
                p.kill()
            p.wait()
            for f in (p.stdin, p.stdout):
                if f:
                    f.close()
        for ns in (self.a, self.b):
            subprocess.run([IP, "netns", "del", ns], stderr=subprocess.DEVNULL, check=False)

    def _wait_for_link(self):
        # A fresh veth drops what is sent before both ends are running.
        deadline = time.monotonic() + 10
        for target in (self.b4, f"{self.b6}%{self.a_if}"):
            while subprocess.run(self.argv("a", ["ping", "-c", "1", "-W", "1", target]), stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, check=False).returncode != 0:
                if time.monotonic() > deadline:
                    raise RuntimeError(f"{target} does not answer across the veth pair")
                time.sleep(0.1)

    @staticmethod
    def _ip(*args):
        subprocess.run([IP, *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def argv(self, side, args):
        return [IP, "netns", "exec", self.a if side == "a" else self.b, *args]

    def run(self, side, args, timeout=120, input=None, env=None):
        """Runs a program inside one side; returns (status, stdout, stderr) as text."""
        r = subprocess.run(self.argv(side, args), input=input, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=timeout, env=env, check=False)
        return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")

    def popen(self, side, args, **kw):
        """Starts a program inside one side; it is killed when the pair goes."""
        p = subprocess.Popen(self.argv(side, args), **kw)
        self._procs.append(p)
        return p

    def listen(self, side, ports, addr="::"):
        """TCP listeners on `ports` inside one side (a small Python program);
        returns once they accept."""
        code = ("import socket,sys\n"
                "ss=[]\n"
                "for p in sys.argv[2:]:\n"
                " s=socket.socket(socket.AF_INET6 if ':' in sys.argv[1] else socket.AF_INET)\n"
                " s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                " s.bind((sys.argv[1],int(p)));s.listen(64);ss.append(s)\n"
                "print('ready',flush=True)\n"
                "sys.stdin.read()\n")
        # They end when the test's end of their input closes, even when the
        # test itself is killed.
        p = self.popen(side, ["/usr/bin/python3", "-c", code, addr, *map(str, ports)], stdout=subprocess.PIPE,
                       stdin=subprocess.PIPE)
        if p.stdout.readline().strip() != b"ready":
            raise RuntimeError("listeners did not start")
        return p

    def nft(self, side, ruleset):
        """Loads an nftables ruleset inside one side."""
        status, _, err = self.run(side, ["nft", "-f", "-"], input=ruleset.encode())
        if status != 0:
            raise RuntimeError("nft: " + err)
