"""Typing into sessions through the local API of a headless instance, with
the simulator over Telnet and a real shell behind the test sshd: lines that
change the device wait for a person (nobody is there: standard input is
/dev/null and there is no terminal; or a person answers on the terminal
while standard input says otherwise), the held partial line and "enter",
--allow-write, approval-like body keys that are ignored, break, and the
safe-paste routes with their statuses."""
import fcntl
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402

BIN = os.environ.get("QUIVENLY_BIN", "quivenly")


class Headless:
    def __init__(self, *flags, terminal=None, stdin=subprocess.DEVNULL):
        """terminal: the follower end of a pty that becomes the controlling
        terminal; without one the process has none, so nobody can be asked."""
        self.dir = tempfile.mkdtemp(prefix="qv-typing-")
        self.token = "qv-typing-token"
        env = dict(os.environ, QUIVENLY_CONFIG_DIR=self.dir, QUIVENLY_LOG_DIR=os.path.join(self.dir, "logs"),
                   QUIVENLY_API_TOKEN=self.token)

        def own_terminal():
            os.setsid()
            fcntl.ioctl(terminal, termios.TIOCSCTTY, 0)

        self.proc = subprocess.Popen([BIN, "--headless", "--port", "0", "--json", *flags], stdin=stdin,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                     start_new_session=terminal is None,
                                     preexec_fn=own_terminal if terminal is not None else None,
                                     pass_fds=(terminal,) if terminal is not None else ())
        line = self.proc.stdout.readline()
        if not line:
            raise AssertionError("headless did not start: " + self.proc.stderr.read().decode(errors="replace"))
        self.port = json.loads(line)["port"]

    def call(self, method, path, body=None):
        return peers.api_request(self.port, self.token, method, path, body)

    def open_telnet(self, port):
        status, body = self.call("POST", "/v1/sessions", {"protocol": "telnet", "host": "127.0.0.1", "port": port,
                                                          "logEnabled": False})
        assert status == 200, body
        return body["id"]

    def program_log(self):
        try:
            with open(os.path.join(self.dir, "logs", "quivenly.log"), encoding="utf-8-sig") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.communicate()
        shutil.rmtree(self.dir, ignore_errors=True)


def cli_lines(journal):
    return [ev["line"] for ev in journal.events("line") if ev.get("state") == "cli"]


def wait_lines(journal, want, timeout=5):
    until = time.time() + timeout
    while time.time() < until:
        if cli_lines(journal)[-len(want):] == want:
            return True
        time.sleep(0.05)
    return False


class Send(unittest.TestCase):
    def test_writes_wait_for_a_person_and_nobody_is_there(self):
        h = Headless()
        try:
            with peers.devsim("--mode", "ios", "--privileged") as dev:
                sid = h.open_telnet(dev.port)
                status, body = h.call("POST", "/v1/sessions/send",
                                      {"id": sid, "data": "show clock\nconfigure terminal\nhostname X\n",
                                       "allow_write": True, "Approve": True})
                self.assertEqual(status, 403, body)
                self.assertTrue(body["readOnly"])
                self.assertEqual(list(body), ["error", "readOnly"])
                self.assertIn('"configure terminal" on 127.0.0.1', body["error"])
                self.assertTrue(body["error"].endswith("There is no terminal to ask for approval."),
                                body["error"])
                self.assertTrue(wait_lines(dev.journal, ["show clock"]))
                time.sleep(0.3)
                self.assertEqual(cli_lines(dev.journal), ["show clock"], "nothing after the refused line")
                self.assertEqual(h.program_log().count("an agent sent allowWrite or approve; it was ignored"), 1)

                self.assertEqual(h.call("POST", "/v1/sessions/send", {"id": sid, "data": "show ver"}),
                                 (200, {"held": True, "ok": True}))
                self.assertEqual(h.call("POST", "/v1/sessions/send", {"id": sid, "enter": True}), (200, {"ok": True}))
                self.assertTrue(wait_lines(dev.journal, ["show ver"]), cli_lines(dev.journal))
                # A lone Enter is a line too: it reaches the device.
                self.assertEqual(h.call("POST", "/v1/sessions/send", {"id": sid, "enter": True}), (200, {"ok": True}))
                self.assertTrue(wait_lines(dev.journal, ["show ver", ""]), cli_lines(dev.journal))
                self.assertEqual(h.call("POST", "/v1/sessions/send", {"id": sid}), (200, {"held": False, "ok": True}))

                # Past 8,192 bytes held the pending line is dropped whole.
                self.assertEqual(h.call("POST", "/v1/sessions/send", {"id": sid, "data": "show " + "x" * 8000}),
                                 (200, {"held": True, "ok": True}))
                self.assertEqual(h.call("POST", "/v1/sessions/send", {"id": sid, "data": "y" * 200 + "\n"}),
                                 (400, {"error": "The agent line is too long. Nothing was sent."}))
                # Paced, each line's echo awaited: the pending input starts empty again.
                self.assertEqual(h.call("POST", "/v1/sessions/send", {"id": sid, "data": "show clock\nshow ver\n",
                                                                      "waitForEcho": True, "line_delay_ms": 20,
                                                                      "charDelayMs": 1}), (200, {"ok": True}))
                self.assertTrue(wait_lines(dev.journal, ["show ver", "", "show clock", "show ver"]),
                                cli_lines(dev.journal))
                self.assertEqual(h.call("POST", "/v1/sessions/send", {"data": "x"}),
                                 (400, {"error": "Which session? Include id."}))
                status, _ = h.call("POST", "/v1/sessions/send", {"id": "nope", "data": "x\n"})
                self.assertEqual(status, 404)

                # A break is always a write: refused, and nothing reaches the line.
                status, body = h.call("POST", f"/v1/sessions/{sid}/break", {"durationMs": 100})
                self.assertEqual((status, list(body)), (403, ["error", "readOnly"]), body)
                self.assertIn('"break" on 127.0.0.1', body["error"])
                time.sleep(0.3)
                self.assertEqual(dev.journal.events("break"), [])
        finally:
            h.stop()

    def test_allow_write_lets_every_line_through(self):
        h = Headless("--allow-write")
        try:
            with peers.devsim("--mode", "ios", "--privileged") as dev:
                sid = h.open_telnet(dev.port)
                self.assertEqual(h.call("POST", "/v1/sessions/send",
                                        {"id": sid, "data": "show clock\nconfigure terminal\nhostname X\n"}),
                                 (200, {"ok": True}))
                self.assertTrue(wait_lines(dev.journal, ["show clock", "configure terminal", "hostname X"]),
                                cli_lines(dev.journal))
                # Every line as typed, a blank one included, each ended the
                # Telnet way whatever the caller wrote.
                self.assertEqual(h.call("POST", "/v1/sessions/send", {"id": sid, "data": "end\r\n\nshow ver\r\n"}),
                                 (200, {"ok": True}))
                self.assertTrue(wait_lines(dev.journal, ["end", "", "show ver"]), cli_lines(dev.journal))
                time.sleep(0.2)
                self.assertTrue(dev.journal.received().endswith(b"hostname X\r\nend\r\n\r\nshow ver\r\n"),
                                dev.journal.received()[-60:])
        finally:
            h.stop()

    def test_line_ends_are_the_sessions_and_a_missing_echo_is_reported(self):
        h = Headless("--allow-write")
        try:
            with peers.devsim("--mode", "ios", "--privileged") as dev:
                sid = h.open_telnet(dev.port)
                # (data, enter, pacing) -> the bytes that reach the device. A
                # run of line ends at the end is one Enter: an extra one would
                # answer a [confirm] nobody saw.
                cases = [
                    ("show clock\n", False, {}, b"show clock\r\n"),
                    ("show users", True, {}, b"show users\r\n"),
                    ("show clock\r\nshow users\r\rshow x\n\n\n", False, {"lineDelayMs": 10},
                     b"show clock\r\nshow users\r\n\r\nshow x\r\n"),
                ]
                for data, enter, pacing, want in cases:
                    with self.subTest(data=data):
                        before = len(dev.journal.received())
                        body = dict({"id": sid, "data": data, "enter": enter}, **pacing)
                        self.assertEqual(h.call("POST", "/v1/sessions/send", body), (200, {"ok": True}))
                        until = time.time() + 5
                        while len(dev.journal.received()) < before + len(want) and time.time() < until:
                            time.sleep(0.05)
                        time.sleep(0.2)
                        self.assertEqual(dev.journal.received()[before:], want)
        finally:
            h.stop()

        h = Headless("--allow-write")
        try:
            with peers.devsim("--mode", "ios", "--privileged", "--echo", "none") as dev:
                sid = h.open_telnet(dev.port)
                self.assertEqual(h.call("POST", "/v1/sessions/send",
                                        {"id": sid, "data": "show clock\n", "waitForEcho": True}),
                                 (404, {"error": 'Timed out waiting for the device to echo "show clock".'}))
                self.assertTrue(wait_lines(dev.journal, ["show clock"]), "the line itself went out")
        finally:
            h.stop()


def read_until(fd, screen, want, count=1, timeout=15):
    """Reads the terminal until `want` has shown `count` times."""
    until = time.time() + timeout
    while screen.count(want) < count and time.time() < until:
        r, _, _ = select.select([fd], [], [], 0.2)
        if r:
            screen += os.read(fd, 65536)
    return screen


class ConsoleQuestion(unittest.TestCase):
    def test_the_person_at_the_terminal_answers_and_standard_input_cannot(self):
        leader, follower = os.openpty()
        # Standard input is a pipe that says "n" to anything that reads it.
        stdin_r, stdin_w = os.pipe()
        os.write(stdin_w, b"n\n" * 64)
        h = Headless(terminal=follower, stdin=stdin_r)
        os.close(follower)
        os.close(stdin_r)
        try:
            with peers.devsim("--mode", "ios", "--privileged") as dev:
                sid = h.open_telnet(dev.port)
                answer = {}
                sender = threading.Thread(target=lambda: answer.setdefault("r", h.call(
                    "POST", "/v1/sessions/send", {"id": sid, "data": "show clock\nconfigure terminal\nhostname X\n"})))
                sender.start()
                question = b"Type allow or deny, then Enter."
                screen = read_until(leader, b"", question)
                self.assertIn(b"an agent wants to run a command that can change this device.", screen)
                self.assertIn(b"  command: configure terminal\r\n", screen)
                self.assertIn(f"  session: {sid}\r\n".encode(), screen)
                os.write(leader, b"allow\r")
                screen = read_until(leader, screen, question, 2)
                self.assertIn(b"  command: hostname X\r\n", screen)
                os.write(leader, b"deny\r")
                sender.join(30)
                status, body = answer["r"]
                self.assertEqual(status, 403, body)
                self.assertTrue(body["readOnly"])
                self.assertIn('"hostname X"', body["error"])
                self.assertTrue(wait_lines(dev.journal, ["show clock", "configure terminal"]), cli_lines(dev.journal))
                time.sleep(0.3)
                self.assertEqual(cli_lines(dev.journal), ["show clock", "configure terminal"])
        finally:
            h.stop()
            os.close(leader)
            os.close(stdin_w)


class SecretInput(unittest.TestCase):
    """A line typed while the device asks for a password is named only by
    its size: in the refusal, the console question and the program log."""
    SECRET = "S3cretEn7731"
    LABEL = "[secret input, 12 bytes]"

    def at_password_prompt(self, h, dev):
        sid = h.open_telnet(dev.port)
        status, body = h.call("POST", "/v1/sessions/wait", {"id": sid, "pattern": "Password:", "since": 0})
        self.assertEqual(status, 200, body)
        return sid

    def test_nobody_to_ask(self):
        h = Headless()
        try:
            with peers.devsim("--mode", "ios", "--login", ":" + self.SECRET) as dev:
                sid = self.at_password_prompt(h, dev)
                status, body = h.call("POST", "/v1/sessions/send", {"id": sid, "data": self.SECRET + "\n"})
                self.assertEqual(status, 403, body)
                self.assertNotIn(self.SECRET, json.dumps(body))
                self.assertIn(f'"{self.LABEL}" on 127.0.0.1', body["error"])
                log = h.program_log()
                self.assertNotIn(self.SECRET, log)
                self.assertIn("agent write requested", log)
                self.assertIn(f"command={self.LABEL}", log)
                self.assertIn(f"agent write denied: no terminal host=127.0.0.1", log)
        finally:
            h.stop()

    def test_the_question_shows_only_the_size(self):
        leader, follower = os.openpty()
        h = Headless(terminal=follower)
        os.close(follower)
        try:
            with peers.devsim("--mode", "ios", "--privileged", "--login", ":" + self.SECRET) as dev:
                sid = self.at_password_prompt(h, dev)
                answer = {}
                sender = threading.Thread(target=lambda: answer.setdefault("r", h.call(
                    "POST", "/v1/sessions/send", {"id": sid, "data": self.SECRET + "\n"})))
                sender.start()
                question = b"Type allow or deny, then Enter."
                screen = read_until(leader, b"", question)
                self.assertIn(f"  command: {self.LABEL}\r\n".encode(), screen)
                self.assertNotIn(self.SECRET.encode(), screen)
                os.write(leader, b"allow\r")
                sender.join(30)
                self.assertEqual(answer["r"], (200, {"ok": True}))
                # The device took the password; a command typed after it is shown as typed.
                status, body = h.call("POST", "/v1/sessions/wait", {"id": sid, "pattern": "R1#", "since": 0})
                self.assertEqual(status, 200, body)
                self.assertEqual(h.call("POST", "/v1/sessions/send", {"id": sid, "data": "show clock\n"}),
                                 (200, {"ok": True}))
                self.assertTrue(wait_lines(dev.journal, ["show clock"]), cli_lines(dev.journal))
                log = h.program_log()
                self.assertNotIn(self.SECRET, log)
                self.assertIn(f"agent write approved host=127.0.0.1 port={dev.port} session={sid} vendor=auto "
                              f"command={self.LABEL}", log)
        finally:
            h.stop()
            os.close(leader)


class ApprovalLine(unittest.TestCase):
    def test_a_storm_of_writes_waits_in_one_bounded_line(self):
        leader, follower = os.openpty()
        h = Headless(terminal=follower)
        os.close(follower)
        full = "64 writes are already waiting for approval, so nobody was asked. Send it again once they are answered."
        try:
            with peers.devsim("--mode", "ios", "--privileged") as dev:
                sid = h.open_telnet(dev.port)
                answers = {}

                def write(i):
                    answers[i] = h.call("POST", "/v1/sessions/send", {"id": sid, "data": f"hostname H{i}\n"})

                senders = [threading.Thread(target=write, args=(i,)) for i in range(200)]
                for t in senders:
                    t.start()
                question = b"Type allow or deny, then Enter."
                screen = read_until(leader, b"", question)
                # Those past the line's 64 places are refused at once, without a question.
                until = time.time() + 20
                while sum(1 for a in list(answers.values()) if a[0] == 403) < 136 and time.time() < until:
                    time.sleep(0.05)
                refused = [a for a in list(answers.values()) if a[0] == 403]
                self.assertEqual(len(refused), 136, [a[1] for a in refused[:3]])
                self.assertTrue(all(a[1]["error"].endswith(full) for a in refused), refused[0])
                with open(f"/proc/{h.proc.pid}/status") as f:
                    threads = int(next(line for line in f if line.startswith("Threads:")).split()[1])
                self.assertLess(threads, 120, "a waiting question holds no thread of its own")
                # Every question in the line is shown, one after the other, each
                # with its whole wait.
                for n in range(1, 65):
                    screen = read_until(leader, screen, question, n)
                    self.assertEqual(screen.count(question), n)
                    os.write(leader, b"deny\r")
                for t in senders:
                    t.join(30)
                # None waited out its turn in the line: each had its 60 seconds on screen.
                self.assertNotIn(b"No answer in time", screen)
                self.assertGreaterEqual(screen.count(b"Waiting 60 seconds."), 63)
                denied = [a for a in answers.values() if not a[1]["error"].endswith(full)]
                self.assertEqual(len(denied), 64)
                self.assertTrue(all(a[1]["error"].endswith("A person denied it, or nobody was there to approve it.")
                                    for a in denied), denied[0])
                self.assertEqual(h.program_log().count("agent write denied: too many waiting"), 136)
                print(f"threads while 64 questions waited: {threads}", file=sys.stderr)
        finally:
            h.stop()
            os.close(leader)


class SshShell(unittest.TestCase):
    def test_the_shell_sees_the_terminal_the_session_was_opened_with(self):
        h = Headless("--allow-write")
        try:
            with peers.sshd() as srv:
                status, body = h.call("POST", "/v1/sessions", {
                    "protocol": "ssh", "host": srv.host, "port": srv.port, "username": srv.user,
                    "password": srv.password, "hostKeys": [srv.fingerprints["ed25519"]],
                    "terminalType": "vt220", "cols": 132, "rows": 40, "logEnabled": False})
                self.assertEqual(status, 200, body)
                sid = body["id"]
                self.assertEqual(h.call("POST", "/v1/sessions/wait", {"id": sid, "pattern": "$ ", "since": 0})[0],
                                 200)
                self.assertEqual(h.call("POST", "/v1/sessions/send", {"id": sid, "data": "echo $TERM; stty size",
                                                                      "enter": True}), (200, {"ok": True}))
                status, body = h.call("POST", "/v1/sessions/wait", {"id": sid, "pattern": "40 132", "since": 0})
                self.assertEqual(status, 200, body)
                # A wait that finds its pattern already there answers from the
                # match on, so the two lines are asked for as one pattern.
                status, body = h.call("POST", "/v1/sessions/wait",
                                      {"id": sid, "pattern": "vt220\r\n40 132", "since": 0, "timeoutMs": 0})
                self.assertEqual(status, 200, body)
                self.assertTrue(body["matched"], body)

                status, body = h.call("POST", f"/v1/sessions/{sid}/exec", {"commands": ["echo $((6*7))"]})
                self.assertEqual(status, 200, body)
                self.assertTrue(body["ok"], body)
                self.assertEqual(list(body), sorted(body))
                self.assertEqual([c["output"] for c in body["commands"]], ["42"])
                self.assertTrue(body["prompt"].startswith(srv.user + "@"), body["prompt"])
                self.assertEqual(h.call("GET", "/v1/sessions")[1][0]["id"], sid, "the session stays open")
        finally:
            h.stop()

    def test_a_changed_host_key_is_refused_with_advice_for_the_api(self):
        h = Headless()
        try:
            with peers.sshd() as srv:
                # Another ed25519 key stands as the one trusted before.
                known = os.path.join(h.dir, "known_hosts")
                with open(srv.key + ".pub", encoding="utf-8") as f:
                    other = " ".join(f.read().split()[:2])
                with open(known, "w", encoding="utf-8") as f:
                    f.write(f"[{srv.host}]:{srv.port} {other}\n")
                status, body = h.call("POST", "/v1/sessions", {
                    "protocol": "ssh", "host": srv.host, "port": srv.port, "username": srv.user,
                    "password": srv.password, "knownHosts": known, "acceptChangedHostKey": True,
                    "logEnabled": False})
                self.assertEqual(status, 502, body)
                self.assertIn(f"HOST KEY CHANGED for {srv.host}:{srv.port}.", body["error"])
                self.assertNotIn("--trust-host-key", body["error"])
                self.assertTrue(body["error"].endswith(
                    "A changed host key is never accepted through the API or MCP (acceptChangedHostKey included). "
                    "A person compares the new fingerprint with the device and replaces the trusted key in "
                    "Quivenly."), body["error"])
        finally:
            h.stop()


class ExecRoutes(unittest.TestCase):
    def test_exec_on_a_session_and_over_a_connection_of_its_own(self):
        h = Headless()
        try:
            with peers.devsim("--mode", "ios", "--privileged") as dev:
                status, body = h.call("POST", "/v1/exec", {"protocol": "telnet", "host": "127.0.0.1",
                                                           "port": dev.port, "commands": ["configure terminal"]})
                self.assertEqual(status, 403, body)
                self.assertTrue(body["readOnly"])
                time.sleep(0.3)
                self.assertEqual(dev.journal.events("connect"), [], "refused before any connection")
                status, body = h.call("POST", "/v1/exec", {"protocol": "telnet", "host": "127.0.0.1",
                                                           "port": dev.port, "commands": ["show clock"]})
                self.assertEqual(status, 200, body)
                self.assertTrue(body["ok"], body)
                self.assertEqual(list(body), sorted(body))
                self.assertEqual(body["commands"][0]["command"], "show clock")
                sid = h.open_telnet(dev.port)
                status, body = h.call("POST", f"/v1/sessions/{sid}/exec", {"commands": ["show clock"]})
                self.assertEqual(status, 200, body)
                self.assertTrue(body["ok"], body)
                self.assertEqual(h.call("POST", f"/v1/sessions/{sid}/exec", {}),
                                 (400, {"error": "Include commands, or a verify command."}))
                status, body = h.call("POST", f"/v1/sessions/{sid}/exec", {"commands": ["reload"]})
                self.assertEqual((status, body.get("readOnly")), (403, True), body)

            # Opened without credentials: the advice names the open's fields.
            with peers.devsim("--mode", "ios", "--login", "admin:Lab-Secret-99") as dev:
                sid = h.open_telnet(dev.port)
                self.assertEqual(h.call("POST", f"/v1/sessions/{sid}/exec", {"commands": ["show clock"]}),
                                 (404, {"error": "Still at a login or password prompt. Check the username and the "
                                                 "password (or credential) the session was opened with. The command "
                                                 "list was not sent."}))
        finally:
            h.stop()


class SafePasteRoutes(unittest.TestCase):
    def test_statuses(self):
        h = Headless()
        try:
            with peers.devsim("--mode", "ios", "--privileged") as dev:
                sid = h.open_telnet(dev.port)
                base = f"/v1/sessions/{sid}/safe-paste"
                self.assertEqual(h.call("GET", base), (404, {"error": "No safe paste on this session."}))
                status, body = h.call("POST", base, {"text": "configure terminal\nhostname X\n"})
                self.assertEqual(status, 403, body)
                self.assertTrue(body["readOnly"], "a refusal by type, whatever its words")
                status, body = h.call("POST", base, {"text": "show clock\n"})
                self.assertEqual((status, body["status"]), (200, "completed"), body)
                self.assertEqual(h.call("GET", base)[1]["status"], "completed")
                self.assertEqual(h.call("POST", base + "/control", {"action": "x"}),
                                 (400, {"error": "Action must be resume, skip, or abort."}))
                self.assertEqual(h.call("POST", base + "/control", {"action": "resume"}),
                                 (409, {"error": "That safe paste has already finished."}))
                status, body = h.call("POST", base, {"data": "a\nb\n", "dryRun": True})
                self.assertEqual((status, body["status"]), (200, "dry-run"))

            # A paste still running: "resume" has nothing to resume, a second paste waits its turn.
            with peers.devsim("--mode", "ios", "--privileged", "--prompt-delay", "400") as dev:
                sid = h.open_telnet(dev.port)
                base = f"/v1/sessions/{sid}/safe-paste"
                done = {}
                paste = threading.Thread(target=lambda: done.setdefault("r", h.call(
                    "POST", base, {"text": "show clock\nshow ver\nshow clock\n"})))
                paste.start()
                until = time.time() + 10
                while time.time() < until and h.call("GET", base)[0] != 200:
                    time.sleep(0.02)
                self.assertEqual(h.call("POST", base + "/control", {"action": " resume "}),
                                 (409, {"error": "The paste is not paused."}))
                self.assertEqual(h.call("POST", base, {"text": "show clock\n"}),
                                 (409, {"error": "A safe paste is already running on this session."}))
                paste.join(30)
                self.assertEqual((done["r"][0], done["r"][1]["status"]), (200, "completed"), done["r"])
        finally:
            h.stop()


if __name__ == "__main__":
    unittest.main()
