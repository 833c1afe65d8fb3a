"""quivenly mcp driven through its pipes: the JSON-RPC envelope line by line,
the start-up address check, the texts for an API that is not there, and the
tools against a headless instance with the simulator behind it over Telnet
(nobody can approve a write there: standard input is /dev/null and there is
no terminal)."""
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402

BIN = os.environ.get("QUIVENLY_BIN", "quivenly")

NAMES = ["list_sessions", "open_session", "send_session", "exec", "show", "get", "status", "configure",
         "safe_paste", "send_break", "read_session", "close_session", "wait_for_output", "scan_ports",
         "ping_host", "trace_host", "read_events"]


def refused_port(case):
    """A port that refuses connections until the test case ends."""
    refusing = peers.RefusingPort()
    case.addCleanup(refusing.close)
    return refusing.port


class Mcp:
    """One quivenly mcp process; `ask` writes a line and reads one reply."""

    def __init__(self, config_dir, **env):
        full = dict(os.environ, QUIVENLY_CONFIG_DIR=config_dir, QUIVENLY_LOG_DIR=os.path.join(config_dir, "logs"))
        for k in ("QUIVENLY_API_TOKEN", "QUIVENLY_API_PORT", "QUIVENLY_API_HOST"):
            full.pop(k, None)
        full.update(env)
        self.proc = subprocess.Popen([BIN, "mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=full)
        self.buf = b""

    def send(self, line):
        self.proc.stdin.write(line if isinstance(line, bytes) else line.encode())
        self.proc.stdin.flush()

    def reply(self, timeout=60):
        until = time.time() + timeout
        while b"\n" not in self.buf:
            left = until - time.time()
            if left <= 0 or not select.select([self.proc.stdout], [], [], left)[0]:
                raise AssertionError("no reply line")
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            if not chunk:
                raise AssertionError("mcp closed its output")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return line.decode()

    def quiet(self, wait=0.3):
        """True when nothing more arrives for `wait` seconds."""
        return not self.buf and not select.select([self.proc.stdout], [], [], wait)[0]

    def ask(self, message):
        self.send(json.dumps(message) + "\n")
        return json.loads(self.reply())

    def call(self, name, arguments=None, id=1):
        params = {"name": name}
        if arguments is not None:
            params["arguments"] = arguments
        return self.ask({"jsonrpc": "2.0", "id": id, "method": "tools/call", "params": params})["result"]

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()
        return self.proc.returncode


class Headless:
    def __init__(self, config_dir, token, *flags):
        env = dict(os.environ, QUIVENLY_CONFIG_DIR=config_dir, QUIVENLY_LOG_DIR=os.path.join(config_dir, "logs"),
                   QUIVENLY_API_TOKEN=token)
        env.pop("QUIVENLY_API_PORT", None)
        self.proc = subprocess.Popen([BIN, "--headless", "--port", "0", "--json", *flags], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                     start_new_session=True)
        self.port = json.loads(self.proc.stdout.readline())["port"]

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.communicate()


def text_of(result):
    return result["content"][0]["text"]


class Envelope(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qv-mcp-")
        self.mcp = Mcp(self.dir)

    def tearDown(self):
        self.mcp.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_reply_lines(self):
        m = self.mcp
        cases = [
            ('{"jsonrpc":"2.0","id":1,"method":"ping"}\n', '{"id":1,"jsonrpc":"2.0","result":{}}'),
            ('{"id":null,"method":"ping"}\r\n', '{"id":null,"jsonrpc":"2.0","result":{}}'),
            ('{"id":"a","method":"Ping"}\n',
             '{"error":{"code":-32601,"message":"Method not found"},"id":"a","jsonrpc":"2.0"}'),
            ('{\n', '{"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"}'),
            ('{"id":1} x\n', '{"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"}'),
            ('{"id":2,"method":"initialize","params":{"protocolVersion":"2024-11-05"}}\n',
             '{"id":2,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},'
             '"protocolVersion":"2024-11-05","serverInfo":{"name":"quivenly","version":"1.4.3"}}}'),
            ('{"id":3,"method":"initialize","params":{"protocolVersion":"1999-01-01"}}\n',
             '{"id":3,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},'
             '"protocolVersion":"2025-03-26","serverInfo":{"name":"quivenly","version":"1.4.3"}}}'),
            ('{"id":4,"method":"tools/call"}\n',
             '{"id":4,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown tool \u201c\u201d.","type":"text"}],'
             '"isError":true}}'),
        ]
        for line, want in cases:
            with self.subTest(line=line):
                m.send(line)
                self.assertEqual(m.reply(), want)
        # Messages without an id, batches, bare values and blank lines: nothing.
        for line in ['{"jsonrpc":"2.0","method":"notifications/initialized"}\n', '{"method":"nope"}\n',
                     '[{"id":1,"method":"ping"}]\n', '5\n', '\n', '   \t \n']:
            m.send(line)
        self.assertTrue(m.quiet(), m.buf)

    def test_a_hostile_deep_line_is_a_parse_error_and_the_next_line_is_served(self):
        m = self.mcp
        m.send("[" * 100000 + "\n")
        self.assertEqual(json.loads(m.reply())["error"], {"code": -32700, "message": "Parse error"})
        m.send('{"id":7,"method":"ping"}\n')
        self.assertEqual(m.reply(), '{"id":7,"jsonrpc":"2.0","result":{}}')

    def test_tools_list(self):
        tools = self.mcp.ask({"id": 1, "method": "tools/list", "params": {"cursor": "x"}})["result"]["tools"]
        self.assertEqual([t["name"] for t in tools], NAMES)
        with_output = {"exec", "show", "get", "status", "configure", "open_session", "list_sessions"}
        read_only = {"list_sessions", "exec", "show", "get", "status", "read_session", "wait_for_output",
                     "scan_ports", "ping_host", "trace_host", "read_events"}
        for t in tools:
            with self.subTest(tool=t["name"]):
                self.assertEqual(t["annotations"], {"destructiveHint": t["name"] in {"send_session", "configure",
                                                                                     "send_break"},
                                                    "idempotentHint": t["name"] == "close_session",
                                                    "openWorldHint": True,
                                                    "readOnlyHint": t["name"] in read_only})
                self.assertEqual("outputSchema" in t, t["name"] in with_output)
                self.assertEqual(t["inputSchema"]["type"], "object")
                self.assertIn("required", t["inputSchema"])
        self.assertEqual(tools[1]["inputSchema"]["required"], [])
        self.assertEqual(len(tools[1]["inputSchema"]["properties"]), 10)
        self.assertEqual(tools[4]["inputSchema"]["required"], ["id", "command"])

    def test_a_closed_output_ends_with_status_one(self):
        self.mcp.proc.stdout.close()
        self.mcp.send('{"id":1,"method":"ping"}\n')
        self.assertEqual(self.mcp.proc.wait(timeout=10), 1)
        self.mcp.proc.stdout = open(os.devnull, "rb")

    def test_end_of_input_ends_with_status_zero(self):
        self.mcp.send('{"id":1,"method":"ping"}')  # a last line without its line feed
        self.mcp.proc.stdin.close()
        self.assertEqual(self.mcp.reply(), '{"id":1,"jsonrpc":"2.0","result":{}}')
        self.assertEqual(self.mcp.proc.wait(timeout=10), 0)


class StartAndTransport(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qv-mcp-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def run_mcp(self, stdin=b"", **env):
        full = dict(os.environ, QUIVENLY_CONFIG_DIR=self.dir)
        for k in ("QUIVENLY_API_TOKEN", "QUIVENLY_API_PORT", "QUIVENLY_API_HOST"):
            full.pop(k, None)
        full.update(env)
        return subprocess.run([BIN, "mcp"], input=stdin, capture_output=True, env=full, timeout=60)

    def test_refused_addresses_end_before_any_input_is_read(self):
        cases = [
            ({"QUIVENLY_API_HOST": "0.0.0.0"}, "Quivenly MCP only connects to 127.0.0.1, not 0.0.0.0."),
            ({"QUIVENLY_API_HOST": " 192.0.2.10 "}, "Quivenly MCP only connects to 127.0.0.1, not 192.0.2.10."),
            ({"QUIVENLY_API_HOST": "LOCALHOST"}, "Quivenly MCP only connects to 127.0.0.1, not LOCALHOST."),
            ({"QUIVENLY_API_PORT": "65536"}, "QUIVENLY_API_PORT \u201c65536\u201d is not a port."),
            ({"QUIVENLY_API_PORT": "-1"}, "QUIVENLY_API_PORT \u201c-1\u201d is not a port."),
            ({"QUIVENLY_API_PORT": "0"}, "The API port is 0. Set QUIVENLY_API_PORT or the port in Settings."),
        ]
        for env, want in cases:
            with self.subTest(env=env):
                r = self.run_mcp(b'{"id":1,"method":"ping"}\n', **env)
                self.assertEqual((r.returncode, r.stdout, r.stderr.decode()), (1, b"", want + "\n"))
        for host in ("localhost", " ::1 ", "127.0.0.1"):
            r = self.run_mcp(b'{"id":1,"method":"ping"}\n', QUIVENLY_API_HOST=host)
            self.assertEqual((r.returncode, r.stdout), (0, b'{"id":1,"jsonrpc":"2.0","result":{}}\n'), host)

    def test_nothing_listening(self):
        port = refused_port(self)
        call = b'{"id":1,"method":"tools/call","params":{"name":"list_sessions"}}\n'
        cases = [
            (False, "The local API is off. Turn it on in Quivenly Settings, or run quivenly --headless. MCP only "
                    f"connects to 127.0.0.1:{port}."),
            (True, f"Nothing is listening on 127.0.0.1:{port}. Start quivenly --headless, or leave the Quivenly "
                   "window open with the local API enabled."),
        ]
        for enabled, want in cases:
            with self.subTest(apiEnabled=enabled):
                with open(os.path.join(self.dir, "settings.json"), "w", encoding="utf-8") as f:
                    json.dump({"apiEnabled": enabled, "apiToken": " tok ", "apiPort": port}, f)
                r = self.run_mcp(call)
                self.assertEqual(r.returncode, 0)
                result = json.loads(r.stdout)["result"]
                self.assertEqual(result, {"content": [{"text": want, "type": "text"}], "isError": True})
        r = self.run_mcp(call, QUIVENLY_API_TOKEN="   ", QUIVENLY_API_PORT=str(port))
        self.assertIn("Nothing is listening", r.stdout.decode(), "a blank token falls back to the settings one")

    def test_a_server_that_closes_at_once_is_not_http(self):
        srv = socket.socket()
        srv.bind(("127.0.0.1", 0))
        srv.listen()
        port = srv.getsockname()[1]
        proc = subprocess.Popen([BIN, "mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=dict(os.environ, QUIVENLY_CONFIG_DIR=self.dir, QUIVENLY_API_TOKEN="t",
                                         QUIVENLY_API_PORT=f"+{port}"))
        try:
            proc.stdin.write(b'{"id":1,"method":"tools/call","params":{"name":"status","arguments":{"id":"a b/c"}}}\n')
            proc.stdin.flush()
            conn, _ = srv.accept()
            conn.settimeout(10)
            head = b""
            while b"\r\n\r\n" not in head:
                head += conn.recv(4096)
            conn.close()
            self.assertTrue(head.startswith(b"GET /v1/sessions/a%20b%2Fc HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                            b"Authorization: Bearer t\r\nContent-Length: 0\r\nConnection: close"),
                            head)
            out, _ = proc.communicate(timeout=30)
            self.assertEqual(json.loads(out)["result"]["content"][0]["text"],
                             f"Could not reach the Quivenly API on 127.0.0.1:{port}: The API response was not HTTP.")
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()
            srv.close()


class Recorder:
    """A stand-in API on loopback that keeps each request and answers from a
    list, to see exactly what a tool sends and how each answer is worded."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.requests = []
        self.answers = []
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                data = b""
                while b"\r\n\r\n" not in data:
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    data += chunk
                head, _, body = data.partition(b"\r\n\r\n")
                lines = head.decode().split("\r\n")
                length = 0
                for h in lines[1:]:
                    name, _, value = h.partition(":")
                    if name.lower() == "content-length":
                        length = int(value)
                while len(body) < length:
                    body += conn.recv(65536)
                method, path, _ = lines[0].split(" ")
                self.requests.append((method, path, body.decode()))
                status, text = self.answers.pop(0) if self.answers else (200, "{}")
                conn.sendall(f"HTTP/1.1 {status} X\r\nConnection: close\r\n\r\n{text}".encode())

    def close(self):
        self.sock.close()


class RequestsSent(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qv-mcp-")
        self.api = Recorder()
        self.mcp = Mcp(self.dir, QUIVENLY_API_TOKEN="t", QUIVENLY_API_PORT=str(self.api.port),
                       QUIVENLY_CRED_LAB="Lab-Secret-99")

    def tearDown(self):
        self.mcp.close()
        self.api.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_what_each_tool_sends(self):
        cases = [
            ("open_session", {"host": "h", "credential": "LAB", "logPath": "/x", "knownHosts": "/k",
                              "hostKeyPolicy": "accept-any", "agentForward": True, "proxyJumps": ["j"],
                              "localForwards": ["0.0.0.0:1:h:2"], "startCapture": True},
             ("POST", "/v1/sessions", '{"host":"h","password":"Lab-Secret-99","port":22}')),
            ("open_session", {"protocol": "Telnet", "host": "h", "password": ""},
             ("POST", "/v1/sessions", '{"host":"h","protocol":"Telnet"}')),
            ("open_session", None, ("POST", "/v1/sessions", '{"port":22}')),
            ("send_break", {"id": "s"}, ("POST", "/v1/sessions/s/break", '{"durationMs":300}')),
            ("send_break", {"id": "s", "durationMs": 100}, ("POST", "/v1/sessions/s/break", '{"durationMs":100}')),
            ("safe_paste", {"id": "s", "action": "skip"},
             ("POST", "/v1/sessions/s/safe-paste/control", '{"action":"skip"}')),
            ("safe_paste", {"id": "s", "action": 3, "text": "a"}, ("POST", "/v1/sessions/s/safe-paste", '{"text":"a"}')),
            ("safe_paste", {"id": "s", "action": "status"}, ("GET", "/v1/sessions/s/safe-paste", "")),
            ("exec", {"id": "s", "commands": ["show clock", 7], "command": "show ver", "timeoutMs": 5,
                      "sudoCredential": "LAB"},
             ("POST", "/v1/sessions/s/exec",
              '{"commands":["show clock","show ver"],"sudoPassword":"Lab-Secret-99","timeoutMs":5}')),
            ("get", {"id": "s", "command": "file list /"}, ("POST", "/v1/sessions/s/exec", '{"commands":["file list /"]}')),
            ("configure", {"id": "s", "commands": ["hostname X"], "vendor": "ios"},
             ("POST", "/v1/sessions/s/exec", '{"commands":["hostname X"],"vendor":"ios"}')),
            ("send_session", {"id": "s", "data": "x", "zz": 1}, ("POST", "/v1/sessions/send", '{"data":"x","id":"s","zz":1}')),
            ("close_session", {"id": "s"}, ("DELETE", "/v1/sessions/s", "")),
            ("ping_host", {"host": "h"}, ("POST", "/v1/ping", '{"host":"h"}')),
        ]
        for name, args, want in cases:
            with self.subTest(tool=name, args=args):
                before = len(self.api.requests)
                result = self.mcp.call(name, args)
                self.assertFalse(result["isError"], result)
                self.assertEqual(self.api.requests[before:], [want])
        for refused in [("open_session", {"host": "h", "keyPassphrase": "p"}),
                        ("exec", {"id": "s", "command": "show clock", "sudoPassword": "p"}),
                        ("configure", {"id": "s", "commands": ["x"], "sudo_password": "p"})]:
            before = len(self.api.requests)
            result = self.mcp.call(*refused)
            self.assertEqual((text_of(result), result["isError"]),
                             ('{"error":"raw_password_refused","hint":"Use credential: \\"NAME\\". '
                              'The value was not used."}', True))
            self.assertEqual(len(self.api.requests), before, "nothing of a refused call reaches the API")

    def test_how_answers_are_worded(self):
        cases = [
            ((401, '{"error":"Missing or wrong token. Copy the token from Quivenly settings."}'),
             "The API token was rejected. Set QUIVENLY_API_TOKEN to the token from Settings. Missing or wrong token. "
             "Copy the token from Quivenly settings.", True),
            ((404, " nope \n"), "Quivenly API returned 404. nope", True),
            ((403, '{"error":"Refused.","readOnly":true}'), "Refused.", True),
            ((204, ""), "", False),
            ((200, '{"z":1,"output":"enable secret 5 $1$abcdefgh$xyz","a":{"message":"password hunter2"}}'),
             '{"a":{"message":"password <redacted>"},"output":"enable secret 5 <redacted>","z":1}', False),
            # The program's own sentences reach the agent as written; what the
            # device showed after a secret word does not.
            ((200, '{"message":"Still at a login or password prompt. Check --user and --password.",'
                   '"output":"Password: hunter2\\nR1#"}'),
             '{"message":"Still at a login or password prompt. Check --user and --password.",'
             '"output":"Password: <redacted>\\nR1#"}', False),
        ]
        for answer, text, is_error in cases:
            with self.subTest(answer=answer):
                self.api.answers.append(answer)
                result = self.mcp.call("status", {"id": "s"})
                self.assertEqual((text_of(result), result["isError"]), (text, is_error))
        self.api.answers.append((200, '{"ok":false,"commands":[]}'))
        failed = self.mcp.call("configure", {"id": "s", "commands": ["x"]})
        self.assertEqual((failed["isError"], failed["structuredContent"]), (True, {"commands": [], "ok": False}))
        self.api.answers.append((200, '{"commands":[]}'))
        self.assertFalse(self.mcp.call("configure", {"id": "s", "commands": ["x"]})["isError"])
        self.api.answers.append((200, '{"ok":false}'))
        self.assertFalse(self.mcp.call("exec", {"id": "s", "command": "show clock"})["isError"],
                         "a failed run on the device is still an answer")


class ToolsOnAHeadlessInstance(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="qv-mcp-")
        cls.token = "qv-mcp-token"
        cls.headless = Headless(cls.dir, cls.token)

    @classmethod
    def tearDownClass(cls):
        cls.headless.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def setUp(self):
        self.mcp = Mcp(self.dir, QUIVENLY_API_TOKEN=self.token, QUIVENLY_API_PORT=str(self.headless.port),
                       QUIVENLY_CRED_LAB="Lab-Secret-99")
        policy = os.path.join(self.dir, "agent-policy.json")
        if os.path.exists(policy):
            os.remove(policy)

    def tearDown(self):
        self.assertEqual(self.mcp.close(), 0)

    def open(self, dev, **extra):
        result = self.mcp.call("open_session", {"protocol": "telnet", "host": "127.0.0.1", "port": dev.port, **extra})
        self.assertFalse(result["isError"], result)
        return result["structuredContent"]["id"], result

    def test_open_with_a_credential_name_and_read_only_commands(self):
        with peers.devsim("--mode", "ios", "--login", "admin:Lab-Secret-99") as dev:
            sid, opened = self.open(dev, username="admin", credential="LAB")
            results = [opened]
            results.append(self.mcp.call("show", {"id": sid, "command": "SHOW  Version"}))
            self.assertFalse(results[-1]["isError"], results[-1])
            report = results[-1]["structuredContent"]
            self.assertTrue(report["ok"], report)
            self.assertIn("SHOW  Version", dev.journal.lines(), "sent as written")
            results.append(self.mcp.call("read_session", {"id": sid}))
            self.assertFalse(results[-1]["isError"])
            results.append(self.mcp.call("list_sessions"))
            listed = results[-1]
            rows = json.loads(text_of(listed))
            self.assertIsInstance(rows, list, "the text keeps the API's array")
            self.assertEqual(listed["structuredContent"], {"sessions": rows})
            self.assertIn(sid, [r["id"] for r in rows])
            for r in results:
                self.assertNotIn("Lab-Secret-99", json.dumps(r))
            self.assertFalse(self.mcp.call("close_session", {"id": sid})["isError"])

            unknown = self.mcp.call("open_session", {"host": "127.0.0.1", "credential": "NOPE"})
            self.assertEqual((text_of(unknown), unknown["isError"]),
                             ('{"credential":"NOPE","error":"credential_not_found"}', True))

    def test_nothing_refused_reaches_the_device(self):
        with peers.devsim("--mode", "ios", "--privileged") as dev:
            raw = self.mcp.call("open_session", {"protocol": "telnet", "host": "127.0.0.1", "port": dev.port,
                                                 "password": "typed-in"})
            self.assertTrue(raw["isError"])
            self.assertEqual(raw["structuredContent"],
                             {"error": "raw_password_refused", "hint": 'Use credential: "NAME". The value was not used.'})
            self.assertEqual(dev.journal.events("connect"), [], "a refused open never connects")

            sid, _ = self.open(dev, logPath="/tmp/elsewhere.log", hostKeyPolicy="accept-any")
            held = self.mcp.call("show", {"id": sid, "command": "terminal length 0"})
            self.assertTrue(held["isError"])
            report = held["structuredContent"]
            self.assertEqual({k: report[k] for k in ("command", "host", "port", "reason", "session", "status")},
                             {"command": "terminal length 0", "host": "127.0.0.1", "port": dev.port,
                              "reason": "unknown_command", "session": sid, "status": "approval_required"})
            held = self.mcp.call("exec", {"id": sid, "commands": ["show clock"], "command": "configure terminal"})
            self.assertEqual(held["structuredContent"]["reason"], "write", held)

            refused = self.mcp.call("configure", {"id": sid, "commands": ["configure terminal", "hostname X"]})
            self.assertTrue(refused["isError"], refused)
            self.assertIn("There is no terminal to ask for approval.", text_of(refused))
            self.assertNotIn("structuredContent", refused)

            with open(os.path.join(self.dir, "agent-policy.json"), "w", encoding="utf-8") as f:
                json.dump({"deny": ["show version"]}, f)
            ids = set()
            for n in range(2):
                denied = self.mcp.call("show", {"id": sid, "command": "show version"}, id=n)
                self.assertEqual(denied["structuredContent"]["reason"], "policy", denied)
                ids.add(denied["structuredContent"]["approval"])
            self.assertEqual(len(ids), 2, "a fresh approval id each time")
            time.sleep(0.3)
            lines = dev.journal.lines()
            for never in ("terminal length 0", "show clock", "configure terminal", "hostname X", "show version"):
                self.assertNotIn(never, lines)

    def test_read_events_gives_the_stream_text(self):
        with peers.devsim("--mode", "ios", "--privileged") as dev:
            sid, _ = self.open(dev)
            started = time.time()
            events = self.mcp.call("read_events")
            self.assertLess(time.time() - started, 5)
            self.assertFalse(events["isError"], events)
            self.assertNotIn("structuredContent", events, "the stream is not JSON")
            self.assertIn("event: ", text_of(events))
            self.assertIn(sid, text_of(events))
            self.assertFalse(self.mcp.call("close_session", {"id": sid})["isError"])

    def test_id_checks_and_unknown_sessions(self):
        cases = [("status", {}, "Include id."), ("configure", {"commands": ["x"]}, "Include id."),
                 ("exec", {"commands": ["show clock"]},
                  "Include id from open_session. This does not open a new connection."),
                 ("exec", {"id": "x", "commands": [5]}, "Include commands, or command."),
                 ("safe_paste", {"id": "x", "action": "Status"},
                  "action must be start, status, resume, skip, or abort."),
                 ("Show", {}, "Unknown tool \u201cShow\u201d.")]
        for name, args, want in cases:
            with self.subTest(tool=name):
                r = self.mcp.call(name, args)
                self.assertEqual(r, {"content": [{"text": want, "type": "text"}], "isError": True})
        gone = self.mcp.call("read_session", {"id": "no/such"})
        self.assertTrue(gone["isError"])
        self.assertTrue(text_of(gone).startswith("Quivenly API returned 404. "), gone)


if __name__ == "__main__":
    unittest.main()
