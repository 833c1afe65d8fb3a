"""quivenly plink beside PuTTY's own plink (Debian's putty-tools) against
OpenSSH's sshd on loopback: the same standard output and exit status for
-batch -pw, -pwfile, -m FILE and a remote exit status; host:port; the
refusals, help, -load, --credential and --no-log of our own; and a command
over Telnet to the device simulator."""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402

BIN = os.environ.get("QUIVENLY_BIN", "quivenly")

EXPORT = (
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\Core]\r\n"
    "\"HostName\"=\"192.0.2.1\"\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\Edge]\r\n"
    "\"HostName\"=\"192.0.2.2\"\r\n"
)


def env_for(home, **extra):
    e = dict(os.environ, HOME=home, QUIVENLY_CONFIG_DIR=os.path.join(home, "cfg"),
             QUIVENLY_LOG_DIR=os.path.join(home, "logs"))
    for name in ("SSH_AUTH_SOCK", "PLINK_PROTOCOL", "QUIVENLY_PUTTY_SESSIONS", "QUIVENLY_AGENT"):
        e.pop(name, None)
    e.update(extra)
    return e


def run(argv, home, timeout=40, stdin=None, **extra):
    r = subprocess.run(argv, input=stdin, stdin=None if stdin is not None else subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=timeout, env=env_for(home, **extra), check=False)
    return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


def ours(args, home, **kw):
    return run([BIN, "plink", *args], home, **kw)


def theirs(args, home, **kw):
    return run(["plink", *args], home, **kw)


class PlinkBesidePlink(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        peers.need_programs("plink")
        cls.srv_cm = peers.sshd()
        cls.srv = cls.srv_cm.__enter__()
        cls.home = tempfile.mkdtemp(prefix="qv-plink-")

    @classmethod
    def tearDownClass(cls):
        cls.srv_cm.__exit__(None, None, None)
        shutil.rmtree(cls.home, ignore_errors=True)

    def login(self, *more):
        s = self.srv
        return ["-batch", "-P", str(s.port), "-hostkey", s.fingerprints["ed25519"], *more]

    def same(self, args, want_out, want_status):
        got_theirs = theirs(args, self.home)
        got_ours = ours(args, self.home)
        self.assertEqual(got_theirs[:2], (want_status, want_out), got_theirs[2])
        self.assertEqual(got_ours[:2], (want_status, want_out), got_ours[2])

    def test_password_remote_status_and_port_in_target(self):
        s = self.srv
        self.same(self.login("-pw", s.password, f"{s.user}@{s.host}", "echo hello; exit 7"), "hello\n", 7)
        # After "--" a help word belongs to the remote command.
        self.assertEqual(ours(self.login("-pw", s.password, f"{s.user}@{s.host}", "--", "echo", "--help"),
                              self.home)[:2], (0, "--help\n"))
        # The remote standard error stays on standard error.
        self.same(self.login("-pw", s.password, f"{s.user}@{s.host}", "echo out; echo err >&2"), "out\n", 0)
        # PuTTY's plink takes the port from -P only; ours also from host:port.
        words = ["-batch", "-hostkey", s.fingerprints["ed25519"], "-pw", s.password, "-l", s.user]
        self.assertEqual(theirs([*words, "-P", str(s.port), s.host, "printf", "'a b\\n'"], self.home)[:2],
                         (0, "a b\n"))
        self.assertEqual(ours([*words, f"{s.host}:{s.port}", "printf", "'a b\\n'"], self.home)[:2], (0, "a b\n"))

    def test_command_words_that_look_like_options(self):
        s = self.srv
        # Options end where the command begins; an option between the host
        # and the command is still one.
        self.same(["-batch", "-P", str(s.port), "-hostkey", s.fingerprints["ed25519"], f"{s.user}@{s.host}",
                   "-pw", s.password, "ls", "-d", "/"], "/\n", 0)
        self.same(self.login("-pw", s.password, f"{s.user}@{s.host}", "test", "-d", "/nonexistent"), "", 1)

    def test_load_a_session_that_names_its_host(self):
        s = self.srv
        folder = os.path.join(self.home, ".putty", "sessions")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "lab"), "w") as f:
            f.write(f"HostName={s.host}\nPortNumber={s.port}\nUserName={s.user}\nProtocol=ssh\n")
        # Every word is the command: the session has the host.
        self.same(["-batch", "-load", "lab", "-hostkey", s.fingerprints["ed25519"], "-pw", s.password,
                   "echo", "loaded"], "loaded\n", 0)

    def test_host_key_forms_plink_prints(self):
        s = self.srv
        pub = os.path.join(s.dir, "host_ed25519.pub")
        blob = open(pub).read().split()[1]
        md5 = subprocess.run(["ssh-keygen", "-l", "-E", "md5", "-f", pub], stdout=subprocess.PIPE,
                             check=True).stdout.decode().split()[1]
        sha = s.fingerprints["ed25519"]
        for form in (f"ssh-ed25519 255 {sha}", md5, md5[4:], f"ssh-ed25519 255 {md5[4:]}", blob,
                     f"ssh-ed25519 {blob}"):
            with self.subTest(form=form):
                self.same(["-batch", "-P", str(s.port), "-hostkey", form, "-pw", s.password, f"{s.user}@{s.host}",
                           "echo ok"], "ok\n", 0)
        other = "ssh-ed25519 255 SHA256:" + "A" * 43
        status, out, err = ours(["-batch", "-P", str(s.port), "-hostkey", other, "-pw", s.password,
                                 f"{s.user}@{s.host}", "echo never"], self.home)
        self.assertEqual((status, out), (1, ""))
        self.assertIn("HOST KEY MISMATCH", err)

    def test_a_command_that_reads_its_input(self):
        s = self.srv
        args = self.login("-pw", s.password, f"{s.user}@{s.host}", "cat > in.txt; wc -c < in.txt")
        # PuTTY's plink passes its standard input on; ours does not read it
        # when the command is on the line, so the command meets end of file.
        self.assertEqual(theirs(args, self.home, stdin=b"hi\n")[:2], (0, "3\n"))
        for stdin in (b"hi\n", None):
            self.assertEqual(ours(args, self.home, stdin=stdin, timeout=6)[:2], (0, "0\n"))
        # A command still running when --timeout runs out says so.
        status, out, err = ours(["--timeout", "1", *self.login("-pw", s.password, f"{s.user}@{s.host}",
                                                               "echo early; sleep 30")], self.home)
        self.assertEqual((status, out), (1, "early\n"))
        self.assertEqual(err, "The command was still running after 1 s, so its exit status is unknown. Pass "
                              "--timeout with more seconds to wait for it.\n")

    def test_password_file_uses_its_first_line(self):
        s = self.srv
        path = os.path.join(self.home, "pw.txt")
        with open(path, "wb") as f:
            f.write(s.password.encode() + b"\r\nnot the password\n")
        self.same(self.login("-pwfile", path, f"{s.user}@{s.host}", "echo via-file"), "via-file\n", 0)

    def test_command_file_runs_every_line(self):
        s = self.srv
        path = os.path.join(self.home, "cmds.txt")
        with open(path, "w") as f:
            f.write("echo one\necho two\n")
        self.same(self.login("-pw", s.password, "-m", path, f"{s.user}@{s.host}"), "one\ntwo\n", 0)

    def test_piped_commands(self):
        s = self.srv
        args = self.login("-pw", s.password, f"{s.user}@{s.host}")
        # PuTTY's plink needs -T to keep the shell's prompts and echo out of
        # its output; ours types each line at the prompt and prints the output.
        got_theirs = theirs(["-T", *args], self.home, stdin=b"echo first\necho second\n")
        got_ours = ours(args, self.home, stdin=b"echo first\necho second\n")
        self.assertEqual(got_theirs[:2], (0, "first\nsecond\n"), got_theirs[2])
        self.assertEqual(got_ours[:2], (0, "first\nsecond\n"), got_ours[2])

    def test_unknown_host_key_prints_nothing_and_fails(self):
        s = self.srv
        args = ["-batch", "-P", str(s.port), "-pw", s.password, f"{s.user}@{s.host}", "echo never"]
        status, out, _ = theirs(args, self.home)
        self.assertEqual(out, "")
        self.assertNotEqual(status, 0)
        # Ours tells a first-seen key apart from other failures.
        status, out, err = ours(args, self.home)
        self.assertEqual((status, out), (76, ""), err)
        self.assertIn(s.fingerprints["ed25519"], err)
        status, out, err = ours(["--accept-new", *args], self.home)
        self.assertEqual((status, out), (0, "never\n"), err)

    def test_json_result_and_no_log(self):
        s = self.srv
        logs = os.path.join(self.home, "logs")
        before = set(os.listdir(logs)) if os.path.isdir(logs) else set()
        status, out, err = ours(self.login("-pw", s.password, "--no-log", "--json", f"{s.user}@{s.host}",
                                           "echo j; exit 3"), self.home)
        self.assertEqual(status, 3, err)
        self.assertEqual(out, '{"elevated":false,"elevation":null,"error_code":null,"ok":false,'
                              '"output":"j\\n","remote_exit":3}\n')
        after = set(os.listdir(logs)) if os.path.isdir(logs) else set()
        self.assertEqual(after - before, set())


class PlinkSudo(unittest.TestCase):
    def test_sudo_password_outcomes(self):
        with peers.sshd("--sudoers") as s, tempfile.TemporaryDirectory(prefix="qv-plink-") as home:
            login = ["-batch", "-P", str(s.port), "-hostkey", s.fingerprints["ed25519"], "-pw", s.password,
                     "--sudo-password-env", "QV_SUDO", "--no-log", f"{s.user}@{s.host}", "sudo id -u"]
            status, out, err = ours(["--json", *login], home, QV_SUDO=s.password)
            self.assertEqual(status, 0, err)
            got = json.loads(out)
            self.assertEqual(list(got), ["elevated", "elevation", "error_code", "ok", "output", "remote_exit"])
            self.assertEqual((got["elevated"], got["ok"], got["output"]), (True, True, "0"))
            self.assertNotIn(s.password, out + err)
            status, out, err = ours(login, home, QV_SUDO="not-the-password")
            self.assertEqual(status, 11, out + err)
            self.assertNotIn("not-the-password", out + err)


class PlinkOwnRules(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="qv-plink-")
        self.addCleanup(shutil.rmtree, self.home, True)

    def test_refusals_help_load_and_credential(self):
        status, out, err = ours(["-x", "h"], self.home)
        self.assertEqual((status, out), (2, ""))
        self.assertEqual(err, "plink -x is not supported. Refusing it so a tunnel or a local command is not "
                              "silently dropped.\n")
        status, out, err = ours(["-sshlog", "h"], self.home)
        self.assertEqual((status, out), (2, ""))
        self.assertEqual(err, "plink -sshlog is not supported in this version. A packet log can contain typed "
                              "secrets. Supported plink options: quivenly plink --help.\n")

        status, out, err = ours(["--help"], self.home)
        lines = out.split("\n")
        self.assertEqual((status, len(lines), lines[-1]), (0, 19, ""), err)
        self.assertEqual(lines[0], "quivenly plink [options] [user@]host[:port] [command]")
        self.assertEqual(lines[17], "Any other option exits 2 before a connection is opened.")

        export = os.path.join(self.home, "sessions.reg")
        with open(export, "w") as f:
            f.write(EXPORT)
        status, out, err = ours(["-load", "lab", "show", "clock"], self.home, QUIVENLY_PUTTY_SESSIONS=export)
        self.assertEqual((status, out), (2, ""))
        self.assertEqual(err, 'No PuTTY session named "lab". Found: Core, Edge.\n')

        status, out, err = ours(["--credential", "nosuch", "192.0.2.1", "show", "clock"], self.home)
        self.assertEqual((status, out), (2, ""))
        self.assertEqual(err, '{"credential":"nosuch","error":"credential_not_found"}\n')

    def test_agent_mode_holds_a_write_before_connecting(self):
        # Nothing listens on the port: a connection would fail with 1.
        status, out, err = ours(["--agent", "-batch", "-P", "9", "127.0.0.1", "configure", "terminal"], self.home)
        self.assertEqual((status, out), (77, ""), err)
        report = json.loads(err)
        self.assertEqual((report["command"], report["host"], report["port"], report["status"]),
                         ("configure terminal", "127.0.0.1", 9, "approval_required"))

    def test_commands_on_a_serial_line(self):
        with peers.devsim("--pty", "--mode", "ios", "--privileged") as dev:
            status, out, err = ours(["-serial", "-sercfg", "115200,8,n,1", "--no-log", dev.link, "show", "clock"],
                                    self.home)
            # A console's prompt shown before the port opened may be gone,
            # and nothing presses Enter unasked.
            if status != 0:
                self.assertIn("No data from the serial port.", err)
            # --wake, as the hint says, wakes the quiet console.
            status, out, err = ours(["-serial", "-sercfg", "115200,8,n,1", "--wake", "--no-log", dev.link, "show",
                                     "clock"], self.home)
            self.assertEqual(status, 0, err)
            self.assertIn(":", out)          # the clock line
            # A saved session (not PuTTY's) that may wake the console.
            cfg = os.path.join(self.home, "cfg")
            os.makedirs(cfg, exist_ok=True)
            with open(os.path.join(cfg, "sessions.json"), "w") as f:
                json.dump({"id": "root", "name": "", "folders": [], "sessions": [
                    {"id": "s1", "name": "Console", "request": {"protocol": "serial", "serialPort": dev.link,
                                                                 "wake": True}}]}, f)
            status, out, err = ours(["-serial", "-sercfg", "115200,8,n,1", "-load", "console", "--no-log"],
                                    self.home, stdin=b"show clock\n")
            self.assertEqual(status, 0, err)
            self.assertNotIn("R1#", out)
            dev.journal.wait_for("termios", text="115200 8N1")
            self.assertIn("show clock", dev.journal.lines(state="cli"))

    def test_a_silent_server_ends_the_run_with_124(self):
        # Accepts and never speaks: the watchdog ends the run after
        # --timeout plus 2 seconds.
        with socket.socket() as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(4)
            port = listener.getsockname()[1]
            status, out, err = ours(["-batch", "--timeout", "1", "-P", str(port), "u@127.0.0.1", "echo", "x"],
                                    self.home)
        self.assertEqual((status, out), (124, ""), err)
        self.assertIn("no session output for 3s", err)

    def test_commands_over_telnet_to_the_device(self):
        with peers.devsim("--mode", "ios", "--login", "admin:pw") as dev:
            status, out, err = ours(["-telnet", "-P", str(dev.port), "-l", "admin", "-pw", "pw", "--no-log",
                                     dev.host, "show", "clock"], self.home)
            self.assertEqual(status, 0, err)
            self.assertIn(":", out)          # the clock line
            self.assertNotIn("R1>", out)     # the output, not the prompt
            lines = [ev["line"] for ev in dev.journal.events()
                     if ev.get("event") == "line" and ev.get("state") == "cli"]
            self.assertIn("show clock", lines)


if __name__ == "__main__":
    try:
        unittest.main()
    except peers.PeerUnavailable as e:
        peers.skip(str(e))
