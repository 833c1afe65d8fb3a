"""The page's commands through the headless harness (quivenly_harness with its
fake window) against real peers on loopback: the device simulator over
Telnet, OpenSSH's sshd, silent listeners, a small inventory server and the
program's own local API."""
import base64
import hashlib
import http.server
import json
import os
import queue
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402

BIN = os.environ.get("QUIVENLY_BIN", "quivenly")
HARNESS = os.environ.get("QUIVENLY_HARNESS_BIN") or os.path.join(os.path.dirname(BIN), "quivenly_harness")
UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


class Harness:
    """One harness process: calls go in as lines, replies and events come back."""

    def __init__(self, home, extra_env=None):
        self.home = home
        self.cfg = os.path.join(home, "cfg")
        self.logs = os.path.join(home, "logs")
        env = dict(os.environ, QUIVENLY_CONFIG_DIR=self.cfg, QUIVENLY_LOG_DIR=self.logs, HOME=home)
        for k in ("SSH_AUTH_SOCK", "QUIVENLY_VAULT_KEY", "QUIVENLY_PASSWORD", "NETBOX_TOKEN", "NAUTOBOT_TOKEN"):
            env.pop(k, None)
        env.update(extra_env or {})
        self.p = subprocess.Popen([HARNESS], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, env=env)
        self.next_id = 0
        self.replies = {}
        self.events = []
        self.cv = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.p.stdout:
            msg = json.loads(raw)
            with self.cv:
                if "event" in msg:
                    self.events.append(msg)
                else:
                    self.replies[msg["id"]] = msg
                self.cv.notify_all()

    def start(self, cmd, args=None):
        self.next_id += 1
        line = json.dumps({"id": self.next_id, "cmd": cmd, "args": args or {}}) + "\n"
        self.p.stdin.write(line.encode())
        self.p.stdin.flush()
        return self.next_id

    def wait(self, call_id, timeout=30.0):
        with self.cv:
            if not self.cv.wait_for(lambda: call_id in self.replies, timeout):
                raise AssertionError(f"no reply to call {call_id} within {timeout}s")
            return self.replies[call_id]

    def call(self, cmd, args=None, timeout=30.0):
        return self.wait(self.start(cmd, args), timeout)

    def ok(self, cmd, args=None, timeout=30.0):
        r = self.call(cmd, args, timeout)
        if "error" in r:
            raise AssertionError(f"{cmd} failed: {r['error']}")
        return r["result"]

    def error(self, cmd, args=None, timeout=30.0):
        r = self.call(cmd, args, timeout)
        if "error" not in r:
            raise AssertionError(f"{cmd} did not fail: {r}")
        return r["error"]

    def quiven(self, kind=None):
        with self.cv:
            return [e["payload"] for e in self.events
                    if e["event"] == "quiven" and (kind is None or e["payload"].get("type") == kind)]

    def window_ops(self, op):
        with self.cv:
            return [e["payload"]["args"] for e in self.events
                    if e["event"] == "harness-window" and e["payload"]["op"] == op]

    def wait_quiven(self, kind, timeout=15.0, **match):
        end = time.monotonic() + timeout
        with self.cv:
            while True:
                for e in self.events:
                    p = e["payload"]
                    if e["event"] == "quiven" and p.get("type") == kind and all(p.get(k) == v for k, v in match.items()):
                        return p
                left = end - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no {kind} event {match} within {timeout}s")
                self.cv.wait(left)

    def close(self):
        try:
            self.p.stdin.close()
        except OSError:
            pass
        try:
            self.p.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()


class SilentListener:
    """Accepts connections and never says a word; tells when a peer hangs up."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.accepted = queue.Queue()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            self.accepted.put(c)

    def close(self):
        self.sock.close()


def telnet_request(port, **extra):
    r = {"protocol": "telnet", "host": "127.0.0.1", "port": port, "wallTimeoutS": 15, "autoReconnect": False}
    r.update(extra)
    return r


class WindowCommands(unittest.TestCase):
    def setUp(self):
        if not os.access(HARNESS, os.X_OK):
            self.fail(f"no harness at {HARNESS}")
        self.tmp = tempfile.TemporaryDirectory()
        self.h = Harness(self.tmp.name)

    def tearDown(self):
        self.h.close()
        self.tmp.cleanup()

    def test_connect_refusals_name_the_problem_and_never_the_password(self):
        out = self.h.ok("connect", {"request": {"protocol": "ssh", "host": "  ", "port": 22}})
        self.assertEqual(out["ok"], False)
        self.assertIsNone(out["session"])
        self.assertEqual(out["failure"]["message"], "Host is required.")
        out = self.h.ok("connect", {"request": {"protocol": "ssh", "host": "127.0.0.1", "port": 22,
                                                "password": "hunter2", "credentialRef": "vault://no-such-entry"}})
        self.assertEqual(out["ok"], False)
        self.assertTrue(out["failure"]["message"])
        self.assertNotIn("hunter2", json.dumps(out))
        self.assertEqual(self.h.quiven("notice"), [])

    def test_ssh_deadline_closes_the_late_session(self):
        quiet = SilentListener()
        try:
            start = time.monotonic()
            out = self.h.ok("connect", {"request": {"protocol": "ssh", "host": "127.0.0.1", "port": quiet.port,
                                                    "username": "u", "password": "p", "wallTimeoutS": 5}},
                            timeout=20)
            took = time.monotonic() - start
            self.assertEqual(out["ok"], False)
            self.assertEqual(out["failure"]["message"],
                             f"Connection to 127.0.0.1:{quiet.port} timed out. A firewall may be dropping the packets.")
            self.assertGreaterEqual(took, 4.5)
            self.assertLess(took, 5.5 + 1.0)  # the harness round trip on a loaded machine
            # The connection the session made is dropped shortly after: no
            # login left half open behind the person's back.
            conn = quiet.accepted.get(timeout=5)
            conn.settimeout(5)
            end = time.monotonic() + 5
            closed = False
            while time.monotonic() < end and not closed:
                try:
                    closed = conn.recv(1 << 16) == b""
                except socket.timeout:
                    break
            self.assertTrue(closed, "the timed-out session still holds its connection")
        finally:
            quiet.close()

    def test_telnet_session_commands(self):
        quiet = SilentListener()
        try:
            out = self.h.ok("connect", {"request": telnet_request(quiet.port)})
            self.assertTrue(out["ok"], out)
            sid = out["session"]["id"]
            self.assertRegex(sid, UUID4)
            self.assertEqual(self.h.ok("replay", {"id": sid}), {"b64": "", "seq": 0})
            self.assertIsNone(self.h.ok("resize", {"id": sid, "cols": 0, "rows": 0}))
            log = self.h.ok("set_logging", {"id": sid, "enabled": True})
            self.assertEqual(list(log), ["enabled", "path"])
            self.assertTrue(log["enabled"])
            self.assertTrue(log["path"].startswith(self.h.logs), log)
            self.assertTrue(os.path.exists(log["path"]))
            self.assertEqual(self.h.ok("set_logging", {"id": sid, "enabled": False}),
                             {"enabled": False, "path": log["path"]})
            # Nothing echoes here: the paced send gives up after its wait.
            start = time.monotonic()
            self.assertEqual(self.h.error("send_paced", {"id": sid, "data": "show ver\n", "waitForEcho": True},
                                          timeout=30),
                             'Timed out waiting for the device to echo "show ver".')
            self.assertGreaterEqual(time.monotonic() - start, 7.5)
            self.assertIsNone(self.h.ok("disconnect", {"id": sid}))
            self.assertIn(self.h.error("resize", {"id": sid, "cols": 80, "rows": 24}),
                          ("That session has already closed.", "That session is not open."))
            self.assertEqual(self.h.error("set_logging", {"id": "nope", "enabled": True}), "That session is not open.")
        finally:
            quiet.close()

    def flood_held_for_the_page(self, sid, marker, bound):
        """The session's output, read as a page that answers once and then
        writes nothing: what comes stays under `bound` and lacks `marker`;
        then answered until `marker` has come, all of it."""
        def received():
            chunks = [e for e in self.h.quiven("data") if e["id"] == sid]
            return b"".join(base64.b64decode(e["b64"]) for e in chunks), (chunks[-1]["seq"] if chunks else 0)

        def settle(timeout=30.0):
            # What has come once nothing more comes for a second.
            end = time.monotonic() + timeout
            last = -1
            while time.monotonic() < end:
                got, seq = received()
                if len(got) == last:
                    return got, seq
                last = len(got)
                time.sleep(1.0)
            raise AssertionError(f"output still growing after {timeout}s: {last} bytes")

        first = self.h.wait_quiven("data", id=sid)
        self.assertIsNone(self.h.ok("ack_output", {"id": sid, "seq": first["seq"]}))
        # The page writes nothing more: the session stops reading, so the
        # window holds about a ring's worth, not the flood.
        end = time.monotonic() + 30
        while len(received()[0]) < 400 << 10:
            self.assertLess(time.monotonic(), end, "the flood never came")
            time.sleep(0.1)
        got, seq = settle()
        self.assertLess(len(got), bound)
        self.assertNotIn(marker, got)
        # Commands still reach the paused session.
        self.assertIsNone(self.h.ok("resize", {"id": sid, "cols": 100, "rows": 30}))
        # The page catches up, answer by answer.
        end = time.monotonic() + 120
        while marker not in got:
            self.assertLess(time.monotonic(), end, f"{len(got)} bytes so far")
            self.assertIsNone(self.h.ok("ack_output", {"id": sid, "seq": seq}))
            with self.h.cv:
                self.h.cv.wait(0.2)
            got, seq = received()
        return got

    def test_a_telnet_flood_waits_for_the_page_and_arrives_whole(self):
        from devsim_device import FLOOD_MARKER, flood_bytes
        n = 24 << 20
        # The flood waits until the page has answered once: a page that has
        # never answered is not watched, so what came before would not count.
        with peers.devsim("--mode", "ios", "--flood", str(n), "--flood-after", "4000") as dev:
            out = self.h.ok("connect", {"request": telnet_request(dev.port)})
            self.assertTrue(out["ok"], out)
            sid = out["session"]["id"]
            got = self.flood_held_for_the_page(sid, FLOOD_MARKER.encode(), 2 << 20)
            # Every byte once and in order.
            start = got.index(flood_bytes(1))
            self.assertEqual(got[start:start + n], flood_bytes(n))
            self.assertTrue(got[start + n:].startswith(f"\r\n{FLOOD_MARKER} {n}".encode())
                            or got[start + n:].startswith(f"\n{FLOOD_MARKER} {n}".encode()), got[start + n:][:40])
            self.assertIsNone(self.h.ok("disconnect", {"id": sid}))

    def test_an_ssh_flood_waits_for_the_page_and_arrives_whole(self):
        with peers.sshd() as srv:
            pending = self.h.start("connect", {"request": {
                "protocol": "ssh", "host": "127.0.0.1", "port": srv.port, "username": srv.user,
                "password": srv.password, "wallTimeoutS": 30, "autoReconnect": False}})
            prompt = self.h.wait_quiven("hostKeyPrompt")
            self.assertIsNone(self.h.ok("answer_auth", {"id": prompt["id"], "answers": ["trust"]}))
            out = self.h.wait(pending, 40)["result"]
            self.assertTrue(out["ok"], out)
            sid = out["session"]["id"]
            # About 20 MiB of numbered lines; the end marker is computed, so
            # the echo of the command line does not hold it.
            last = 2500000
            self.assertIsNone(self.h.ok("send_input", {"id": sid, "data": f"seq 1 {last}; echo QV-$((6*7))-END\n"}))
            # The shell and the SSH window may hold a little more than one
            # read beyond the ring.
            got = self.flood_held_for_the_page(sid, b"QV-42-END", 4 << 20)
            numbers = "\r\n".join(str(i) for i in range(1, last + 1)).encode() + b"\r\n"
            self.assertIn(numbers + b"QV-42-END", got)
            self.assertIsNone(self.h.ok("disconnect", {"id": sid}))

    def test_break_and_paced_send_reach_the_device(self):
        with peers.devsim("--mode", "ios") as dev:
            out = self.h.ok("connect", {"request": telnet_request(dev.port)})
            self.assertTrue(out["ok"], out)
            sid = out["session"]["id"]
            for ms, text in ((249, "Break duration must be at least 250 ms so the device can see it. 249 ms is too short."),
                             (5001, "Break duration must be 5000 ms or less. 5001 ms would hold the line too long.")):
                self.assertEqual(self.h.error("send_break", {"id": sid, "durationMs": ms}), text)
            self.assertEqual(self.h.ok("send_break", {"id": sid}), "Break sent.")
            dev.journal.wait_for("break")
            self.assertEqual(self.h.error("send_break", {"id": "nope"}), "That session is not open.")

            before = len(dev.journal.events("data", dir="in"))
            self.assertIsNone(self.h.ok("send_paced", {"id": sid, "data": "abc\nshow ver\n", "charDelayMs": 50}))
            dev.journal.wait_for("line", line="show ver")
            chunks = [e for e in dev.journal.events("data", dir="in")[before:]]
            got = b"".join(e["data"].encode("latin-1") for e in chunks)
            self.assertEqual(got, b"abc\r\nshow ver\r\n")
            # One byte a write, 50 ms apart: the first line and its CR LF take
            # at least 200 ms before the next line starts.
            self.assertTrue(all(len(e["data"]) == 1 for e in chunks), chunks)
            times = [e["t"] for e in chunks]
            self.assertGreaterEqual(times[5] - times[0], 0.2)
            self.assertEqual(self.h.error("send_paced", {"id": "nope", "data": "x"}), "That session is not open.")

            self.assertIsNone(self.h.ok("disconnect", {"id": sid}))
            logs = ""
            for name in os.listdir(self.h.logs):
                if name.endswith(".log") and name != "quivenly.log":
                    with open(os.path.join(self.h.logs, name), encoding="utf-8", errors="replace") as f:
                        logs += f.read()
            self.assertIn("[break] Telnet 300 ms", logs)
        self.assertEqual(self.h.error("safe_paste_control", {"id": "nope", "action": "jump"}),
                         "Action must be resume, skip, or abort.")
        self.assertEqual(self.h.error("safe_paste_control", {"id": "nope", "action": "abort"}),
                         "No safe paste on this session.")

    def test_safe_paste_over_telnet(self):
        with peers.devsim("--mode", "ios") as dev:
            out = self.h.ok("connect", {"request": telnet_request(dev.port)})
            sid = out["session"]["id"]
            report = self.h.ok("safe_paste", {"id": sid, "text": "show clock\nshow version\n"}, timeout=60)
            self.assertEqual(report["status"], "completed", report)
            self.assertEqual(dev.journal.lines()[-2:], ["show clock", "show version"])

            # A device error pauses the paste; the paste holds the session
            # until it is ended.
            report = self.h.ok("safe_paste", {"id": sid, "text": "configure terminal\nhostname R9\n"}, timeout=60)
            self.assertEqual((report["status"], report["reason"], report["line"]), ("paused", "cli-error", 1), report)
            self.assertEqual(self.h.error("safe_paste", {"id": sid, "text": "show clock\n"}),
                             "A safe paste is already running on this session.")
            report = self.h.ok("safe_paste_control", {"id": sid, "action": "a"}, timeout=30)
            self.assertEqual(report["status"], "aborted", report)
            self.assertEqual(self.h.error("safe_paste_control", {"id": sid, "action": "resume"}),
                             "That safe paste has already finished.")
            self.assertNotIn("hostname R9", dev.journal.lines())

    def test_ssh_host_key_prompt_and_sftp_copy(self):
        with peers.sshd() as srv:
            pending = self.h.start("connect", {"request": {
                "protocol": "ssh", "host": "127.0.0.1", "port": srv.port, "username": srv.user,
                "password": srv.password, "wallTimeoutS": 30, "autoReconnect": False}})
            prompt = self.h.wait_quiven("hostKeyPrompt")
            self.assertEqual(prompt["kind"], "first")
            self.assertIsNone(self.h.ok("answer_auth", {"id": prompt["id"], "answers": ["trust"]}))
            self.assertEqual(self.h.error("answer_auth", {"id": prompt["id"], "answers": ["trust"]}),
                             "That sign-in prompt has already closed.")
            out = self.h.wait(pending, 40)["result"]
            self.assertTrue(out["ok"], out)
            sid = out["session"]["id"]

            work = tempfile.mkdtemp(dir="/tmp")
            os.chmod(work, 0o777)
            try:
                data = os.urandom(1 << 20)
                up = os.path.join(self.tmp.name, "up.bin")
                with open(up, "wb") as f:
                    f.write(data)
                remote = os.path.join(work, "copy.bin")
                self.assertEqual(self.h.ok("sftp_copy", {"id": sid, "local": up, "remote": remote, "upload": True},
                                           timeout=60), f"Copied {up} to {remote}")
                down = os.path.join(self.tmp.name, "down.bin")
                self.assertEqual(self.h.ok("sftp_copy", {"id": sid, "local": down, "remote": remote, "upload": False},
                                           timeout=60), f"Copied {remote} to {down}")
                with open(down, "rb") as f:
                    self.assertEqual(hashlib.sha256(f.read()).hexdigest(), hashlib.sha256(data).hexdigest())
                missing = os.path.join(self.tmp.name, "missing.bin")
                self.assertEqual(self.h.error("sftp_copy", {"id": sid, "local": missing, "remote": remote,
                                                            "upload": True}),
                                 f"Could not read {missing}: No such file or directory")
            finally:
                subprocess.run(["rm", "-rf", work], check=False)
            self.assertIsNone(self.h.ok("disconnect", {"id": sid}))
        self.assertEqual(self.h.error("sftp_copy", {"id": "nope", "local": "/x", "remote": "/y", "upload": False}),
                         "That session is not open.")

    def test_scan_ports_lists_clamps_and_report(self):
        open_sock = socket.socket()
        open_sock.bind(("127.0.0.1", 0))
        open_sock.listen(4)
        port = open_sock.getsockname()[1]
        try:
            r = self.h.ok("scan_ports", {"host": "127.0.0.1", "sourceIp": "", "ports": "  ", "timeoutMs": 0,
                                         "concurrency": 0}, timeout=60)
            self.assertEqual(list(r), ["cancelled", "openCount", "rows", "savedPath"])
            self.assertEqual(len(r["rows"]), 19)
            self.assertFalse(r["cancelled"])
            self.assertTrue(re.search(r"/\d{4}-\d{2}-\d{2}_\d{6}_127\.0\.0\.1_scan\.txt$", r["savedPath"]), r)
            self.assertTrue(os.path.exists(r["savedPath"]))
            r = self.h.ok("scan_ports", {"host": "127.0.0.1", "sourceIp": "", "ports": "top100", "timeoutMs": 60000,
                                         "concurrency": 1000}, timeout=60)
            self.assertEqual(len(r["rows"]), 100)
            r = self.h.ok("scan_ports", {"host": "127.0.0.1", "sourceIp": "127.0.0.1", "ports": str(port),
                                         "timeoutMs": 200, "concurrency": 4})
            self.assertEqual((r["openCount"], [x["port"] for x in r["rows"]]), (1, [port]))
            self.assertNotEqual(self.h.error("scan_ports", {"host": "127.0.0.1", "sourceIp": "", "ports": " top100",
                                                            "timeoutMs": 0, "concurrency": 0}), "")
            self.assertEqual(self.h.error("scan_ports", {"host": "127.0.0.1", "sourceIp": "10.0.0.5 ", "ports": "",
                                                         "timeoutMs": 0, "concurrency": 0}),
                             "\u201c10.0.0.5 \u201d is not an IP address.")
            self.assertEqual(self.h.error("scan_ports", {"host": "a b", "sourceIp": "", "ports": "",
                                                         "timeoutMs": 0, "concurrency": 0}),
                             "Enter a hostname or IP address to scan. The name cannot contain spaces.")
        finally:
            open_sock.close()

    def test_trace_streams_rows_and_saves_even_for_an_empty_host(self):
        r = self.h.ok("trace_host", {"host": "", "sourceIp": "", "port": 0}, timeout=60)
        self.assertTrue(r["savedPath"].endswith("__trace.txt"), r)
        self.assertTrue(os.path.exists(r["savedPath"]))
        # A report of the same second never replaces the first one.
        again = self.h.ok("trace_host", {"host": "", "sourceIp": "", "port": 0}, timeout=60)
        self.assertNotEqual(again["savedPath"], r["savedPath"])
        self.assertTrue(os.path.exists(r["savedPath"]) and os.path.exists(again["savedPath"]))
        if again["savedPath"].split("__")[0] == r["savedPath"].split("__")[0]:
            self.assertTrue(again["savedPath"].endswith("__trace-2.txt"), again)
        r = self.h.ok("ping_host", {"host": "127.0.0.1"}, timeout=60)
        self.assertEqual(r["host"], "127.0.0.1")
        if r["reachable"]:
            rows = self.h.quiven("toolRow")
            self.assertTrue(rows and all(x["kind"] == "ping" for x in rows), rows)
        self.assertIsNone(self.h.ok("cancel_network_tool", {"kind": "PING"}))

        snap = self.h.ok("refresh_adapters", timeout=60)
        self.assertEqual(list(snap), ["interfaces", "preselectedIp", "serialPorts", "preferredSerial", "capture"])
        with open(os.path.join(self.h.logs, "quivenly.log"), encoding="utf-8") as f:
            log = f.read()
        self.assertRegex(log, r"startup nics \d+ms[\s\S]*startup ports \d+ms")
        choice = self.h.ok("capture_nics", {"host": "127.0.0.1", "remember": False, "sourceIp": ""}, timeout=60)
        self.assertEqual(list(choice), ["interfaces", "activeCount", "needsPrompt", "suggestedName", "suggestedIp"])
        ready = self.h.ok("capture_prerequisites", {"force": True}, timeout=60)
        self.assertTrue(ready["checked"], ready)
        # The check is remembered for the page's next start.
        self.assertEqual(self.h.ok("bootstrap")["capture"], ready)

    def test_generate_ssh_key_picks_the_quivenly_name(self):
        ssh_dir = os.path.join(self.tmp.name, ".ssh")
        os.makedirs(ssh_dir)
        with open(os.path.join(ssh_dir, "id_ecdsa"), "w") as f:
            f.write("existing\n")
        r = self.h.ok("generate_ssh_key", {"path": "", "passphrase": ""})
        self.assertEqual(r["path"], os.path.join(ssh_dir, "id_ecdsa_quivenly"))
        self.assertTrue(r["publicKey"].startswith("ecdsa-sha2-nistp384 "), r)
        self.assertTrue(os.path.exists(r["path"] + ".pub"))
        with open(os.path.join(ssh_dir, "id_ecdsa")) as f:
            self.assertEqual(f.read(), "existing\n")
        r = self.h.ok("generate_ssh_key", {"path": os.path.join(self.tmp.name, "k2"), "passphrase": "",
                                           "keyType": "  Ed25519 "})
        self.assertTrue(r["publicKey"].startswith("ssh-ed25519 "), r)
        self.assertTrue(self.h.error("generate_ssh_key", {"path": os.path.join(self.tmp.name, "k3"), "passphrase": "",
                                                          "keyType": "rsa"}))

    def test_settings_sessions_and_recents(self):
        s = self.h.ok("bootstrap")["settings"]
        s["recents"] = [{"host": h} for h in ("a", "b", "c")]
        s["apiToken"] = "  first-token  "
        self.assertEqual(self.h.ok("save_settings", {"settings": s, "regenerateToken": False}), "")
        with open(os.path.join(self.h.cfg, "settings.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["apiToken"], "first-token")
        self.assertEqual(self.h.window_ops("register_hotkeys")[-1], {"enabled": s["hotkeyEnabled"]})
        self.assertEqual(len(self.h.window_ops("build_tray")), 1)

        # Without the flag the stored token stays; with it the new one wins.
        s["apiToken"] = "other"
        self.h.ok("save_settings", {"settings": s, "regenerateToken": False})
        with open(os.path.join(self.h.cfg, "settings.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["apiToken"], "first-token")

        sock = socket.socket()
        sock.bind(("127.0.0.1", 0))
        port = sock.getsockname()[1]
        sock.close()
        s.update(apiEnabled=True, apiPort=port, apiToken="tok-" + os.urandom(8).hex())
        self.assertEqual(self.h.ok("save_settings", {"settings": s, "regenerateToken": True}),
                         f"Local API listening on 127.0.0.1:{port}.")
        req = urllib.request.Request(f"http://127.0.0.1:{port}/v1/sessions",
                                     headers={"Authorization": "Bearer " + s["apiToken"]})
        with urllib.request.urlopen(req, timeout=10) as resp:
            self.assertEqual(resp.status, 200)
        s["apiEnabled"] = False
        self.assertEqual(self.h.ok("save_settings", {"settings": s}), "Local API stopped.")

        self.assertEqual([r["host"] for r in self.h.ok("forget_recent", {"index": 0})["recents"]], ["b", "c"])
        self.assertEqual([r["host"] for r in self.h.ok("forget_recent", {"index": 5})["recents"]], ["b", "c"])
        self.assertEqual(self.h.ok("clear_recents")["recents"], [])
        self.assertEqual(self.h.ok("clear_recents")["recents"], [])

        tree = {"folders": [], "sessions": [{"id": "s1", "name": "core1",
                                             "request": {"host": "10.0.0.1", "password": "pw"}}]}
        self.assertIsNone(self.h.ok("save_sessions", {"tree": tree}))
        with open(os.path.join(self.h.cfg, "sessions.json"), encoding="utf-8") as f:
            saved = f.read()
        self.assertIn("core1", saved)
        self.assertNotIn('"pw"', saved)
        time.sleep(0.3)
        self.assertEqual(len(self.h.quiven("sessionsChanged")), 1)
        self.assertGreaterEqual(len(self.h.quiven("settingsChanged")), 7)

        # A settings file that cannot be written: the error, and nothing of
        # the running program is applied again.
        hotkeys = len(self.h.window_ops("register_hotkeys"))
        changed = len(self.h.quiven("settingsChanged"))
        os.remove(os.path.join(self.h.cfg, "settings.json"))
        os.mkdir(os.path.join(self.h.cfg, "settings.json"))
        os.mkdir(os.path.join(self.h.cfg, "settings.json", "keep"))
        self.assertTrue(self.h.error("save_settings", {"settings": s}))
        self.assertEqual(len(self.h.window_ops("register_hotkeys")), hotkeys)
        self.assertEqual(len(self.h.quiven("settingsChanged")), changed)

    def test_inventory_sync_masks_the_token(self):
        token = "nb-" + os.urandom(8).hex()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = json.dumps({"detail": f"server error for token {token}"}).encode()
                self.send_response(500)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=srv.serve_forever, daemon=True).start()
        self.h.close()
        self.h = Harness(self.tmp.name, {"NETBOX_TOKEN": token})
        try:
            args = {"source": " NetBox ", "url": f"http://127.0.0.1:{srv.server_port}", "tokenEnv": "",
                    "filter": "", "dryRun": False, "prune": False, "caBundle": ""}
            text = self.h.error("inventory_sync", args, timeout=60)
            self.assertEqual(text, "The inventory API returned HTTP 500.")
            self.assertEqual(self.h.error("inventory_sync", dict(args, source="netbox2")),
                             "Source must be netbox or nautobot.")
        finally:
            srv.shutdown()
        self.h.close()
        everything = ""
        for root, _, files in os.walk(self.tmp.name):
            for name in files:
                with open(os.path.join(root, name), "rb") as f:
                    everything += f.read().decode(errors="replace")
        self.assertNotIn(token, everything)
        self.h = Harness(self.tmp.name)

    def test_agent_write_asks_the_page(self):
        sock = socket.socket()
        sock.bind(("127.0.0.1", 0))
        port = sock.getsockname()[1]
        sock.close()
        token = "tok-" + os.urandom(8).hex()
        s = self.h.ok("bootstrap")["settings"]
        s.update(apiEnabled=True, apiPort=port, apiToken=token)
        self.assertEqual(self.h.ok("save_settings", {"settings": s, "regenerateToken": True}),
                         f"Local API listening on 127.0.0.1:{port}.")

        def agent_send(sid, data):
            req = urllib.request.Request(f"http://127.0.0.1:{port}/v1/sessions/send", method="POST",
                                         data=json.dumps({"id": sid, "data": data}).encode(),
                                         headers={"Authorization": "Bearer " + token,
                                                  "Content-Type": "application/json"})
            try:
                with urllib.request.urlopen(req, timeout=30) as resp:
                    return resp.status, json.loads(resp.read())
            except urllib.error.HTTPError as e:
                return e.code, json.loads(e.read())

        with peers.devsim("--mode", "ios") as dev:
            sid = self.h.ok("connect", {"request": telnet_request(dev.port)})["session"]["id"]
            for allow, status in ((True, 200), (False, 403)):
                reply = {}
                t = threading.Thread(target=lambda: reply.update(r=agent_send(sid, "configure terminal\r")))
                t.start()
                prompt = None
                end = time.monotonic() + 15
                while prompt is None and time.monotonic() < end:
                    seen = [p for p in self.h.quiven("agentWritePrompt") if p["sessionId"] == sid]
                    if len(seen) == (1 if allow else 2):
                        prompt = seen[-1]
                    time.sleep(0.02)
                self.assertIsNotNone(prompt, "no approval prompt reached the page")
                self.assertEqual(prompt["command"], "configure terminal")
                self.assertIsNone(self.h.ok("answer_agent_write", {"id": prompt["id"], "allow": allow}))
                t.join(30)
                self.assertEqual(reply["r"][0], status, reply)
                self.assertEqual(self.h.error("answer_agent_write", {"id": prompt["id"], "allow": True}),
                                 "That approval request has already closed.")
            self.assertIn("A person denied it, or nobody was there to approve it.", reply["r"][1]["error"])
            self.assertEqual(self.h.quiven("agentWriteClosed"), [])  # an answer closes nothing by time-out
            self.assertEqual(dev.journal.lines().count("configure terminal"), 1)
            self.assertTrue(self.h.window_ops("set_focus"), "the main window was not brought forward")

            # A pre-approved session asks nobody.
            self.assertIsNone(self.h.ok("preapprove_agent_session", {"id": sid}))
            before = len(self.h.quiven("agentWritePrompt"))
            self.assertEqual(agent_send(sid, "configure terminal\r")[0], 200)
            self.assertEqual(len(self.h.quiven("agentWritePrompt")), before)

    def test_unanswered_approval_closes_its_prompt(self):
        self.h.close()
        self.h = Harness(self.tmp.name, {"QUIVENLY_HARNESS_APPROVAL_WAIT_MS": "1500"})
        with peers.devsim("--mode", "ios", "--privileged") as dev:
            sid = self.h.ok("connect", {"request": telnet_request(dev.port)})["session"]["id"]
            # A paste asks no approval from the person who made it.
            report = self.h.ok("safe_paste", {"id": sid, "text": "configure terminal\nend\n"}, timeout=60)
            self.assertEqual(report["status"], "completed", report)
            self.assertEqual(self.h.quiven("agentWritePrompt"), [])
            # The harness's runtime refuses an agent's write nobody answered.
            s = self.h.ok("bootstrap")["settings"]
            sock = socket.socket()
            sock.bind(("127.0.0.1", 0))
            port = sock.getsockname()[1]
            sock.close()
            s.update(apiEnabled=True, apiPort=port, apiToken="t-" + os.urandom(6).hex())
            self.h.ok("save_settings", {"settings": s, "regenerateToken": True})
            req = urllib.request.Request(f"http://127.0.0.1:{port}/v1/sessions/send", method="POST",
                                         data=json.dumps({"id": sid, "data": "reload\r"}).encode(),
                                         headers={"Authorization": "Bearer " + s["apiToken"],
                                                  "Content-Type": "application/json"})
            with self.assertRaises(urllib.error.HTTPError) as caught:
                urllib.request.urlopen(req, timeout=30)
            self.assertIn("Nobody approved it before the wait ended.", caught.exception.read().decode())
            prompt = self.h.wait_quiven("agentWritePrompt")
            self.assertEqual(self.h.wait_quiven("agentWriteClosed")["id"], prompt["id"])
            self.assertEqual(self.h.error("answer_agent_write", {"id": prompt["id"], "allow": True}),
                             "That approval request has already closed.")
            self.assertNotIn("reload", dev.journal.lines())

    def test_log_tail_follows_a_file(self):
        path = os.path.join(self.tmp.name, "device.log")
        self.assertEqual(self.h.error("start_tail", {"id": "view1", "path": path}), f"Log file not found: {path}")
        with open(path, "w") as f:
            f.write("one\ntwo\n")
        self.assertEqual(self.h.ok("start_tail", {"id": "view1", "path": path}), ["one", "two"])
        with open(path, "a") as f:
            f.write("three\n")
        ev = self.h.wait_quiven("tail", id="view1")
        self.assertIn("three", json.dumps(ev["ops"]))
        self.assertIsNone(self.h.ok("stop_tail", {"id": "view1"}))
        time.sleep(0.6)
        seen = len(self.h.quiven("tail"))
        with open(path, "a") as f:
            f.write("four\n")
        time.sleep(0.8)
        self.assertEqual(len(self.h.quiven("tail")), seen, "a stopped tail still reads")

    def test_serial_connect_drops_the_capture_with_a_notice(self):
        with peers.pty_pair() as pair:
            out = self.h.ok("connect", {"request": {"protocol": "serial", "serialPort": pair.a, "baud": 9600,
                                                    "startCapture": True, "wallTimeoutS": 10,
                                                    "autoReconnect": False}}, timeout=30)
            self.assertTrue(out["ok"], out)
            self.assertEqual(self.h.wait_quiven("notice")["text"],
                             "Serial sessions cannot start a packet capture. Connecting without it.")
            self.assertEqual(len(self.h.quiven("notice")), 1)
            self.assertFalse(out["session"]["request"]["startCapture"])
            self.assertIsNone(self.h.ok("disconnect", {"id": out["session"]["id"]}))

    def test_a_serial_flood_waits_for_the_page_and_arrives_whole(self):
        from devsim_device import flood_bytes
        import tty
        with peers.pty_pair() as pair:
            out = self.h.ok("connect", {"request": {"protocol": "serial", "serialPort": pair.a, "baud": 115200,
                                                    "wallTimeoutS": 10, "autoReconnect": False}}, timeout=30)
            self.assertTrue(out["ok"], out)
            sid = out["session"]["id"]
            fd = os.open(pair.b, os.O_RDWR | os.O_NOCTTY)
            flood = flood_bytes(8 << 20)
            try:
                tty.setraw(fd)

                def write_all():
                    # Blocks while the line is held back.
                    view = memoryview(flood + b"QV-SERIAL-END")
                    while view:
                        view = view[os.write(fd, view[:65536]):]

                writer = threading.Thread(target=write_all, daemon=True)
                writer.start()
                got = self.flood_held_for_the_page(sid, b"QV-SERIAL-END", 2 << 20)
                writer.join(30)
                self.assertTrue(got.endswith(flood + b"QV-SERIAL-END"), len(got))
            finally:
                os.close(fd)
            self.assertIsNone(self.h.ok("disconnect", {"id": sid}))

    def test_paced_send_on_a_serial_line_waits_between_lines(self):
        with peers.pty_pair() as pair:
            out = self.h.ok("connect", {"request": {"protocol": "serial", "serialPort": pair.a, "baud": 9600,
                                                    "wallTimeoutS": 10, "autoReconnect": False}}, timeout=30)
            self.assertTrue(out["ok"], out)
            sid = out["session"]["id"]
            fd = os.open(pair.b, os.O_RDWR | os.O_NOCTTY)
            try:
                import termios
                import tty
                tty.setraw(fd)
                termios.tcflush(fd, termios.TCIOFLUSH)
                got = []

                def read_for(seconds):
                    import select
                    end = time.monotonic() + seconds
                    while time.monotonic() < end:
                        r, _, _ = select.select([fd], [], [], 0.05)
                        if r:
                            got.append((time.monotonic(), os.read(fd, 4096)))

                for args, gap in (({}, 0.09), ({"lineDelayMs": 0}, None)):
                    got.clear()
                    call = self.h.start("send_paced", dict({"id": sid, "data": "one\ntwo\n"}, **args))
                    read_for(0.6)
                    self.assertIsNone(self.h.wait(call)["result"])
                    data = b"".join(c for _, c in got)
                    self.assertEqual(data, b"one\rtwo\r")
                    first_two = next(t for t, c in got if b"t" in c)
                    if gap is not None:
                        self.assertGreaterEqual(first_two - got[0][0], gap)
            finally:
                os.close(fd)
            log = self.h.ok("set_logging", {"id": sid, "enabled": True})
            self.assertTrue(os.path.basename(log["path"]).endswith("_" + os.path.basename(pair.a) + ".log"), log)
            self.h.ok("disconnect", {"id": sid})

    def test_structured_diff(self):
        left = "interface Gi1\n description uplink\n"
        right = "interface Gi1\n description core\n"
        changes = self.h.ok("structured_diff", {"left": left, "right": right, "template": None})
        self.assertTrue(changes, changes)
        self.assertEqual(self.h.ok("structured_diff", {"left": left, "right": left}), [])


if __name__ == "__main__":
    try:
        unittest.main(verbosity=2)
    except peers.PeerUnavailable as e:
        peers.skip(str(e))
