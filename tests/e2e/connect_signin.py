"""Signing in from the command line and the local API against real peers:
credential references (keyring, environment, a saved session's remembered
password), the password asked at a terminal, serial logins from --user and
--password, options over a saved session, a rejected login, host-key
questions nobody can answer, the program's own damaged known-hosts file,
recents keeping the user's reconnect choice, and the help text's claim on
key exchange."""
import json
import os
import pty
import select
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402

BIN = os.environ.get("QUIVENLY_BIN", "quivenly")


def env_for(config_dir, extra=None):
    e = dict(os.environ, QUIVENLY_CONFIG_DIR=config_dir, QUIVENLY_LOG_DIR=os.path.join(config_dir, "logs"))
    for k in ("SSH_AUTH_SOCK", "QUIVENLY_CREDENTIAL", "QUIVENLY_PASSWORD", "QUIVENLY_JSON", "QUIVENLY_QUIET"):
        e.pop(k, None)
    e.update(extra or {})
    return e


def run(args, config_dir, stdin=b"", timeout=40, env=None):
    r = subprocess.run([BIN, *args], input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=timeout, env=env_for(config_dir, env), check=False)
    return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


def all_files_text(folder):
    out = ""
    for root, _, files in os.walk(folder):
        for name in files:
            with open(os.path.join(root, name), "rb") as f:
                out += f.read().decode(errors="replace")
    return out


def cli_lines(srv):
    return [ev["line"] for ev in peers.Journal(srv.devsim_journal).events()
            if ev.get("event") == "line" and ev.get("state") == "cli"]


def write_sessions(config_dir, sessions):
    os.makedirs(config_dir, exist_ok=True)
    tree = {"id": "root", "name": "", "folders": [], "sessions": sessions}
    with open(os.path.join(config_dir, "sessions.json"), "w") as f:
        json.dump(tree, f)


def secret_tool_store(kr, target, secret):
    subprocess.run(["secret-tool", "store", "--label=qv test", "target", target, "user", "Quivenly"],
                   input=secret.encode(), env=dict(os.environ, **kr.env), check=True, timeout=20)


class Headless:
    """quivenly --headless on a free port, read through the local API."""

    def __init__(self, config_dir, env):
        self.token = "qv-test-token"
        e = env_for(config_dir, dict(env, QUIVENLY_API_TOKEN=self.token))
        self.proc = subprocess.Popen([BIN, "--headless", "--port", "0", "--json"], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=e)
        line = self.proc.stdout.readline()
        if not line:
            raise AssertionError("headless did not start: " + self.proc.stderr.read().decode(errors="replace"))
        self.port = json.loads(line)["port"]

    def call(self, method, path, body=None, timeout=40):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Authorization": "Bearer " + self.token,
                                              "Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return r.status, r.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode()

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            _, err = self.proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            _, err = self.proc.communicate()
        return err.decode(errors="replace")


def under_pty(argv, env, answers, until, timeout=30):
    """Runs argv on a new terminal; each (prompt, reply) of answers is typed
    once its prompt shows. Gives (status, everything the terminal showed)."""
    pid, fd = pty.fork()
    if pid == 0:
        os.environ.clear()
        os.environ.update(env)
        os.execv(argv[0], argv)
    seen, pending, status = b"", list(answers), None
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pending and pending[0][0] in seen:
            os.write(fd, pending.pop(0)[1])
        if select.select([fd], [], [], 0.1)[0]:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                chunk = b""
            if chunk:
                seen += chunk
                if not pending and until in seen:
                    os.write(fd, b"\x03")   # done: Ctrl+C ends the run
                continue
        done, ws = os.waitpid(pid, os.WNOHANG)
        if done:
            status = os.waitstatus_to_exitcode(ws)
            break
    if status is None:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    os.close(fd)
    return status, seen.decode(errors="replace")


class CredentialReferences(unittest.TestCase):
    def test_keyring_name_saved_password_and_api_references(self):
        with peers.keyring() as kr, peers.sshd("--devsim-args", "--mode ios --privileged") as srv, \
                tempfile.TemporaryDirectory(prefix="qv-signin-") as d:
            kenv = dict(kr.env)
            status, out, err = run(["credential", "set", "lab-ssh"], d, (srv.password + "\n").encode(), env=kenv)
            self.assertEqual(status, 0, err)
            # Stored under its normalised name, as the README says.
            got = subprocess.run(["secret-tool", "lookup", "target", "Quivenly:cred:LAB_SSH"],
                                 stdout=subprocess.PIPE, env=dict(os.environ, **kenv), timeout=20)
            self.assertEqual(got.stdout.decode().strip(), srv.password)

            base = ["connect", "--host", srv.host, "--port", str(srv.port), "--user", srv.devsim_user,
                    "--trust-host-key"]
            status, out, err = run(base + ["--credential", "lab-ssh"], d, b"show clock\nexit\n", env=kenv)
            self.assertEqual(status, 0, err)
            self.assertIn("R1#", out)
            # QUIVENLY_CREDENTIAL stands in for the option.
            status, out, err = run(base, d, b"show clock\nexit\n", env=dict(kenv, QUIVENLY_CREDENTIAL="lab-ssh"))
            self.assertEqual(status, 0, err)
            # A name that is set nowhere says so, and nothing else.
            status, out, err = run(base + ["--credential", "nowhere"], d, b"exit\n", env=kenv)
            self.assertEqual(status, 1)
            self.assertIn("Credential nowhere is not set.", err)

            # A saved session whose remembered password the store moved to the keyring.
            secret_tool_store(kr, "Quivenly:session:s-r1", srv.password)
            write_sessions(d, [{"id": "s-r1", "name": "R1 over SSH", "request": {
                "protocol": "ssh", "host": srv.host, "port": srv.port, "username": srv.devsim_user,
                "credentialRef": "keychain://session:s-r1", "logEnabled": True}}])
            status, out, err = run(["connect", "--session", "R1 over SSH"], d, b"show clock\nexit\n", env=kenv)
            self.assertEqual(status, 0, err)
            self.assertEqual(cli_lines(srv).count("show clock"), 3)

            # The local API: a bare name from the environment and from the keyring.
            api = Headless(d, dict(kenv, QUIVENLY_CRED_LAB_ENV=srv.password))
            try:
                pin = [srv.fingerprints["ed25519"]]
                for ref in ("lab-env", "lab-ssh"):
                    code, body = api.call("POST", "/v1/sessions", {
                        "protocol": "ssh", "host": srv.host, "port": srv.port, "username": srv.devsim_user,
                        "hostKeys": pin, "credentialRef": ref, "logEnabled": True})
                    self.assertEqual(code, 200, body)
                    self.assertNotIn(srv.password, body)
                    sid = json.loads(body)["id"]
                    code, body = api.call("GET", f"/v1/sessions/{sid}")
                    self.assertNotIn(srv.password, body)
                    self.assertEqual(api.call("DELETE", f"/v1/sessions/{sid}")[0], 200)
            finally:
                err = api.stop()
            self.assertNotIn(srv.password, err)
            # No secret in any file the program wrote: logs, settings, recents, sessions.
            self.assertNotIn(srv.password, all_files_text(d))


class TerminalSignIn(unittest.TestCase):
    def test_password_is_asked_on_the_terminal_with_echo_off(self):
        with peers.sshd("--devsim-args", "--mode ios --privileged") as srv, \
                tempfile.TemporaryDirectory(prefix="qv-signin-") as d:
            argv = [BIN, "connect", "--host", srv.host, "--port", str(srv.port), "--user", srv.devsim_user,
                    "--no-log", "--trust-host-key"]
            status, shown = under_pty(argv, env_for(d), [(b"Password: ", srv.password.encode() + b"\r")], b"R1#")
            self.assertIn("Password: ", shown)
            self.assertIn("R1#", shown)
            self.assertNotIn(srv.password, shown)        # echo was off
            self.assertNotIn("No password, private key", shown)
            self.assertEqual(status, 130, shown)

    def test_key_passphrase_is_asked_on_the_terminal(self):
        with peers.sshd() as srv, tempfile.TemporaryDirectory(prefix="qv-signin-") as d:
            key = srv.encrypted_key
            argv = [BIN, "connect", "--host", srv.host, "--port", str(srv.port), "--user", srv.user,
                    "--key", key, "--no-log", "--trust-host-key"]
            status, shown = under_pty(argv, env_for(d), [(b"Passphrase: ", srv.key_passphrase.encode() + b"\r")],
                                      b"connected ")
            self.assertIn("Passphrase: ", shown)
            self.assertIn("connected ", shown)
            self.assertNotIn(srv.key_passphrase, shown)


class SerialLogin(unittest.TestCase):
    def test_user_and_password_options_answer_the_console_login(self):
        # The console shows "Username:" once woken (a prompt printed before
        # the port opened is gone with the pty's buffer).
        with peers.devsim("--pty", "--mode", "ios", "--login", "lab:lab", "--silent-until-cr") as dev, \
                tempfile.TemporaryDirectory(prefix="qv-signin-") as d:
            status, out, err = run(["connect", "--serial", dev.link, "--user", "lab", "--password", "lab",
                                    "--wake", "--no-log"], d, b"show clock\nexit\n")
            self.assertEqual(status, 0, err)
            self.assertIn("R1", out)
            self.assertIn("show clock", dev.journal.lines(state="cli"))
            self.assertEqual(dev.journal.lines(state="username")[0], "lab")

    def test_options_override_a_saved_serial_session(self):
        with peers.devsim("--pty", "--mode", "ios", "--privileged") as dev, \
                tempfile.TemporaryDirectory(prefix="qv-signin-") as d:
            write_sessions(d, [{"id": "c-r1", "name": "Console: R1", "request": {
                "protocol": "serial", "serialPort": "/dev/qv-no-such-port", "baud": 9600, "logEnabled": False}}])
            status, out, err = run(["connect", "--session", "Console: R1", "--serial", dev.link,
                                    "--baud", "115200", "--wake"], d, b"show clock\nexit\n")
            self.assertEqual(status, 0, err)
            self.assertIn("R1#", out)
            dev.journal.wait_for("termios", text="115200 8N1")
            self.assertIn("show clock", dev.journal.lines(state="cli"))


class RejectedLogin(unittest.TestCase):
    def test_a_rejected_login_ends_the_run_at_once(self):
        with peers.devsim("--mode", "ios", "--login", "admin:pw") as dev, \
                tempfile.TemporaryDirectory(prefix="qv-signin-") as d:
            started = time.monotonic()
            status, out, err = run(["connect", "--protocol", "telnet", "--host", "127.0.0.1", "--port",
                                    str(dev.port), "--user", "admin", "--password", "wrong", "--no-log"], d,
                                   b"show clock\nexit\n")
            took = time.monotonic() - started
            self.assertEqual(status, 1, out)
            self.assertIn("Login rejected by the device. The password was not sent again. "
                          "Authentication failed for user admin.", err)
            self.assertNotIn("quivenly check", err)
            self.assertNotIn("Timed out", err)
            self.assertLess(took, 7.5, err)      # not the 8 s prompt wait
            self.assertNotIn("show clock", dev.journal.lines(state="cli"))


class NobodyToAsk(unittest.TestCase):
    def test_headless_unknown_host_key_is_refused_at_once(self):
        with peers.sshd("--devsim-args", "--mode ios --privileged") as srv, \
                tempfile.TemporaryDirectory(prefix="qv-signin-") as d:
            api = Headless(d, {})
            try:
                started = time.monotonic()
                code, body = api.call("POST", "/v1/sessions", {
                    "protocol": "ssh", "host": srv.host, "port": srv.port, "username": srv.devsim_user,
                    "password": srv.password})
                took = time.monotonic() - started
            finally:
                api.stop()
            self.assertEqual(code, 502, body)
            self.assertIn("unknown_host_key", body)
            self.assertIn(srv.fingerprints["ed25519"], body)
            self.assertNotIn("connect_timeout", body)
            self.assertLess(took, 10, body)

    def test_headless_without_a_password_does_not_wait_for_one(self):
        with peers.sshd("--devsim-args", "--mode ios --privileged") as srv, \
                tempfile.TemporaryDirectory(prefix="qv-signin-") as d:
            api = Headless(d, {})
            try:
                started = time.monotonic()
                code, body = api.call("POST", "/v1/sessions", {
                    "protocol": "ssh", "host": srv.host, "port": srv.port, "username": srv.devsim_user,
                    "hostKeys": [srv.fingerprints["ed25519"]]})
                took = time.monotonic() - started
            finally:
                api.stop()
            self.assertEqual(code, 502, body)
            self.assertNotIn("connect_timeout", body)
            self.assertLess(took, 10, body)


class StoredFiles(unittest.TestCase):
    def test_damaged_own_known_hosts_is_backed_up_and_rewritten(self):
        with peers.sshd("--devsim-args", "--mode ios --privileged") as srv, \
                tempfile.TemporaryDirectory(prefix="qv-signin-") as d:
            with open(os.path.join(d, "known_hosts.json"), "w") as f:
                f.write("garbage that is not JSON\n")
            base = ["connect", "--host", srv.host, "--port", str(srv.port), "--user", srv.devsim_user,
                    "--password", srv.password, "--no-log"]
            status, out, err = run(base + ["--trust-host-key"], d, b"exit\n")
            self.assertEqual(status, 0, err)
            self.assertNotIn("is not a Quivenly known-hosts file", err)
            with open(os.path.join(d, "known_hosts.json")) as f:
                self.assertIn(srv.fingerprints["ed25519"], json.load(f).values())
            backups = [n for n in os.listdir(d) if n.startswith("known_hosts.bad-")]
            self.assertEqual(len(backups), 1, os.listdir(d))
            with open(os.path.join(d, backups[0])) as f:
                self.assertEqual(f.read(), "garbage that is not JSON\n")
            status, out, err = run(base, d, b"exit\n")       # the stored key now
            self.assertEqual(status, 0, err)

    def test_recents_keep_the_users_reconnect_choice(self):
        with peers.devsim("--mode", "ios", "--privileged") as dev, \
                tempfile.TemporaryDirectory(prefix="qv-signin-") as d:
            target = ["connect", "--protocol", "telnet", "--host", "127.0.0.1", "--port", str(dev.port), "--no-log"]
            status, out, err = run(target, d, b"exit\n")
            self.assertEqual(status, 0, err)
            with open(os.path.join(d, "settings.json")) as f:
                recent = json.load(f)["recents"][0]
            self.assertIsNone(recent["autoReconnect"])
            status, out, err = run(target + ["--auto-reconnect"], d, b"exit\n")
            with open(os.path.join(d, "settings.json")) as f:
                self.assertTrue(json.load(f)["recents"][0]["autoReconnect"])

    def test_the_device_hanging_up_ends_a_run_even_with_reconnect_on_in_settings(self):
        with peers.devsim("--mode", "ios", "--privileged") as dev, \
                tempfile.TemporaryDirectory(prefix="qv-signin-") as d:
            with open(os.path.join(d, "settings.json"), "w") as f:
                json.dump({"autoReconnect": True}, f)
            status, out, err = run(["connect", "--protocol", "telnet", "--host", "127.0.0.1", "--port",
                                    str(dev.port), "--no-log"], d, b"exit\n", timeout=20)
            self.assertEqual(status, 0, err)
            self.assertEqual(len(dev.journal.events("connect")), 1)


class HelpIsTrue(unittest.TestCase):
    def test_key_exchange_claim_matches_what_is_negotiated(self):
        with tempfile.TemporaryDirectory(prefix="qv-signin-") as d:
            status, out, err = run(["--help"], d)
            self.assertEqual(status, 0)
            text = " ".join(out.split())
            self.assertNotIn("post-quantum key exchange is tried first", text)
            self.assertIn("no post-quantum key exchange, so curve25519-sha256 is tried first", text)
            with peers.sshd("--devsim-args", "--mode ios --privileged") as srv:
                status, out, err = run(["connect", "--host", srv.host, "--port", str(srv.port), "--user",
                                        srv.devsim_user, "--password", srv.password, "--no-log",
                                        "--trust-host-key", "--verbose"], d, b"exit\n")
                self.assertEqual(status, 0, err)
                self.assertIn("kex curve25519-sha256 classical", err)


if __name__ == "__main__":
    try:
        unittest.main()
    except peers.PeerUnavailable as e:
        peers.skip(str(e))
