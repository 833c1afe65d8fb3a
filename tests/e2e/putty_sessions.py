"""PuTTY's saved sessions in the shapes PuTTY and regedit write them: a
session saved as user@host, a regedit export in UTF-16 with its escapes,
read by `quivenly plink -load` and `quivenly import --from putty`, beside
PuTTY's own plink (Debian's putty-tools) reading its sessions folder, against
OpenSSH's sshd on loopback."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402

BIN = os.environ.get("QUIVENLY_BIN", "quivenly")
KEY = "HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\"


def run(argv, home, **extra):
    env = dict(os.environ, HOME=home, QUIVENLY_CONFIG_DIR=os.path.join(home, "cfg"),
               QUIVENLY_LOG_DIR=os.path.join(home, "logs"))
    for name in ("SSH_AUTH_SOCK", "PLINK_PROTOCOL", "QUIVENLY_PUTTY_SESSIONS", "QUIVENLY_AGENT",
                 "DBUS_SESSION_BUS_ADDRESS", "QUIVENLY_VAULT_KEY", "XDG_CONFIG_HOME"):
        env.pop(name, None)
    env.update(extra)
    r = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=60, env=env, check=False)
    return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


class PuttySessions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        peers.need_programs("plink")
        cls.srv_cm = peers.sshd()
        cls.srv = cls.srv_cm.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.srv_cm.__exit__(None, None, None)

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="qv-putty-")
        self.addCleanup(shutil.rmtree, self.home, True)

    def test_load_a_user_at_host_session_from_every_shape(self):
        s = self.srv
        # PuTTY's own sessions folder, as PuTTY on Linux saves "lab".
        folder = os.path.join(self.home, ".putty", "sessions")
        os.makedirs(folder)
        with open(os.path.join(folder, "lab"), "w") as f:
            f.write(f"HostName={s.user}@{s.host}\nPortNumber={s.port}\nProtocol=ssh\nUserName=\n")
        # The same session as regedit exports it: UTF-16 with a byte-order
        # mark and CRLF line ends.
        export = os.path.join(self.home, "putty.reg")
        with open(export, "wb") as f:
            f.write(("Windows Registry Editor Version 5.00\r\n\r\n"
                     f"[{KEY}lab]\r\n"
                     f"\"HostName\"=\"{s.user}@{s.host}\"\r\n"
                     f"\"PortNumber\"=dword:{s.port:08x}\r\n"
                     "\"Protocol\"=\"ssh\"\r\n"
                     "\"UserName\"=\"\"\r\n\r\n"
                     f"[{KEY}ad]\r\n"
                     "\"HostName\"=\"dc1.corp.example\"\r\n"
                     "\"UserName\"=\"CORP\\\\admin\"\r\n").encode("utf-16"))
        commands = os.path.join(self.home, "cmds.txt")
        with open(commands, "w") as f:
            f.write("echo loaded\n")
        login = ["-batch", "-hostkey", s.fingerprints["ed25519"], "-pw", s.password, "-load", "lab", "-m", commands]

        theirs = run(["plink", *login], self.home)
        self.assertEqual(theirs[:2], (0, "loaded\n"), theirs[2])
        from_folder = run([BIN, "plink", *login, "--no-log"], self.home)
        self.assertEqual(from_folder[:2], (0, "loaded\n"), from_folder[2])
        from_export = run([BIN, "plink", *login, "--no-log"], self.home, QUIVENLY_PUTTY_SESSIONS=export)
        self.assertEqual(from_export[:2], (0, "loaded\n"), from_export[2])

        # The import reads the export with the same reader.
        status, out, err = run([BIN, "import", "--from", "putty", "--path", export], self.home)
        self.assertEqual((status, out), (0, f"lab SSH {s.host} {s.port}\nad SSH dc1.corp.example 22\n"), err)
        with open(os.path.join(self.home, "cfg", "sessions.json")) as f:
            saved = {x["name"]: x["request"] for x in json.load(f)["sessions"]}
        self.assertEqual((saved["lab"]["host"], saved["lab"]["username"]), (s.host, s.user))
        self.assertEqual(saved["ad"]["username"], "CORP\\admin")


if __name__ == "__main__":
    unittest.main()
