"""quivenly import --from ssh against OpenSSH's own reading of the same
file: for every alias, the host name, port, user and ProxyJump that
`ssh -G` prints are the ones the imported session holds (options before the
first Host, "=" separators, quoted patterns, Match blocks), and a Match we
cannot evaluate is named."""
import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402

BIN = os.environ.get("QUIVENLY_BIN", "quivenly")

CONFIG = """\
# Global options, before any Host line, apply to every host.
Port 2200
Host=eqhost
  HostName=10.6.0.1
Host "quoted alias" qa2
  HostName 10.6.0.2
Host core-1 core-2
  HostName %h.core.example
  ProxyJump jump1,admin@jump2:2222
Match host core-*.core.example
  User corenet
Match originalhost edge-* !user nosuchuser
  User edgeops
  Port 2022
Match exec "exit 1"
  User execd
Host edge-1
  HostName 10.6.0.5
  ProxyJump none
Host plain web-* !bad
  User = plainuser
"""


class ImportBesideSshG(unittest.TestCase):
    def setUp(self):
        peers.need_programs("ssh")
        self.home = tempfile.mkdtemp(prefix="qv-sshcfg-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.env = dict(os.environ, HOME=self.home, QUIVENLY_CONFIG_DIR=os.path.join(self.home, "cfg"),
                        QUIVENLY_LOG_DIR=os.path.join(self.home, "logs"))
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.path = os.path.join(self.home, "config")
        with open(self.path, "w") as f:
            f.write(CONFIG)

    def ssh_g(self, alias):
        r = subprocess.run(["ssh", "-G", "-F", self.path, alias], stdin=subprocess.DEVNULL, capture_output=True,
                           text=True, env=self.env, timeout=30, check=True)
        got = {}
        for line in r.stdout.splitlines():
            key, _, value = line.partition(" ")
            got.setdefault(key, value)
        return got

    def test_each_alias_as_ssh_reads_it(self):
        r = subprocess.run([BIN, "import", "--from", "ssh", "--path", self.path], stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, env=self.env, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn('Match exec "exit 1" was not applied: its exec condition cannot be evaluated '
                      'on import.\n', r.stdout)
        with open(os.path.join(self.home, "cfg", "sessions.json")) as f:
            sessions = [(s["name"], s["request"]) for s in json.load(f)["sessions"]]
        self.assertEqual([n for n, _ in sessions], ["eqhost", "quoted alias", "qa2", "core-1", "core-2", "edge-1",
                                                    "plain"])
        local_user = pwd.getpwuid(os.geteuid()).pw_name
        for name, req in sessions:
            with self.subTest(name):
                if name == "quoted alias":
                    # ssh refuses a host name with a blank, so it cannot be asked.
                    self.assertEqual((req["host"], req["port"]), ("10.6.0.2", 2200))
                    continue
                want = self.ssh_g(name)
                self.assertEqual((req["host"], req["port"]), (want["hostname"], int(want["port"])))
                self.assertEqual(req["username"] or local_user, want["user"])
                jumps = want.get("proxyjump")
                self.assertEqual(req["proxyJumps"], jumps.split(",") if jumps and jumps != "none" else [])


if __name__ == "__main__":
    unittest.main()
