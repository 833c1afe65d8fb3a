"""The MCP SDK's own client (@modelcontextprotocol/sdk, run with Node) over
stdio against quivenly mcp, with a headless instance and the simulator behind
it: the handshake, the tool list, a credential by name, a refused password,
held commands and the SDK's check of list_sessions against its output schema.
The SDK and the MCP Inspector (whose CLI is a second client) are installed
by scripts/test into BUILD/mcp-sdk (npm ci from tests/e2e/mcp_sdk); without
them, or without Node, the tests are skipped."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR") or os.path.join(HERE, "..", "peers"))
sys.path.insert(0, HERE)
import peers  # noqa: E402
from mcp_server import NAMES, Headless  # noqa: E402

BIN = os.environ.get("QUIVENLY_BIN", "quivenly")
SDK = os.environ.get("QUIVENLY_MCP_SDK_DIR") or os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(BIN))),
                                                             "mcp-sdk")


def text_of(result):
    return result["content"][0]["text"]


def run_sdk(calls, config, token, port, timeout=90, **env):
    """The SDK client's run of `calls` against quivenly mcp; its JSON output."""
    full = dict(os.environ, QUIVENLY_CONFIG_DIR=config, QUIVENLY_API_TOKEN=token, QUIVENLY_API_PORT=str(port), **env)
    full.pop("QUIVENLY_API_HOST", None)
    r = subprocess.run(["node", os.path.join(SDK, "client.mjs"), os.path.abspath(BIN), json.dumps(calls)],
                       capture_output=True, env=full, timeout=timeout)
    if r.returncode != 0:
        raise AssertionError(r.stderr.decode())
    return json.loads(r.stdout)


class SdkClient(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        peers.need_programs("node")
        if not os.path.isdir(os.path.join(SDK, "node_modules", "@modelcontextprotocol", "sdk")):
            peers.skip(f"the MCP SDK is not installed in {SDK} (scripts/test installs it)")
        shutil.copy(os.path.join(HERE, "mcp_sdk", "client.mjs"), os.path.join(SDK, "client.mjs"))

    def test_a_session_through_the_sdk_client(self):
        config = tempfile.mkdtemp(prefix="qv-mcp-sdk-")
        headless = Headless(config, "qv-sdk-token")
        try:
            with open(os.path.join(config, "agent-policy.json"), "w", encoding="utf-8") as f:
                json.dump({"deny": ["show version"]}, f)
            with peers.devsim("--mode", "ios", "--login", "admin:Lab-Secret-99") as dev:
                calls = [
                    ["open_session", {"protocol": "telnet", "host": "127.0.0.1", "port": dev.port,
                                      "username": "admin", "credential": "LAB"}],
                    ["open_session", {"host": "127.0.0.1", "password": "typed-in"}],
                    ["show", {"id": "$ID", "command": "terminal length 0"}],
                    ["show", {"id": "$ID", "command": "show version"}],
                    ["show", {"id": "$ID", "command": "show version"}],
                    ["configure", {"id": "$ID", "commands": ["hostname X"]}],
                    ["status", {"id": "$ID"}],
                    ["list_sessions", {}],
                    ["close_session", {"id": "$ID"}],
                ]
                out = run_sdk(calls, config, "qv-sdk-token", headless.port, QUIVENLY_CRED_LAB="Lab-Secret-99")
                lines = dev.journal.lines()
        finally:
            headless.stop()
            shutil.rmtree(config, ignore_errors=True)

        self.assertEqual(out["server"], {"name": "quivenly", "version": "1.4.3"})
        self.assertEqual(out["tools"], NAMES)
        for c in out["calls"]:
            self.assertNotIn("thrown", c, c)
        opened, raw, terminal, deny1, deny2, configure, status, listed, closed = [c["result"] for c in out["calls"]]
        self.assertFalse(opened["isError"], opened)
        sid = opened["structuredContent"]["id"]
        self.assertNotIn("Lab-Secret-99", json.dumps([c for c in out["calls"]]), "no password in any result")

        self.assertTrue(raw["isError"])
        self.assertEqual(raw["structuredContent"]["error"], "raw_password_refused")

        self.assertTrue(terminal["isError"])
        self.assertEqual((terminal["structuredContent"]["reason"], terminal["structuredContent"]["status"]),
                         ("unknown_command", "approval_required"))
        self.assertEqual(terminal["structuredContent"]["session"], sid)
        # The next step is one the agent can take: there may be no window.
        self.assertIn("Send it with configure", terminal["structuredContent"]["howToApprove"])
        self.assertIn("agent-policy.json", deny1["structuredContent"]["howToApprove"])
        self.assertNotIn("window", deny1["structuredContent"]["howToApprove"])
        for d in (deny1, deny2):
            self.assertTrue(d["isError"])
            self.assertEqual(d["structuredContent"]["reason"], "policy")
        self.assertNotEqual(deny1["structuredContent"]["approval"], deny2["structuredContent"]["approval"])

        self.assertTrue(configure["isError"], configure)
        self.assertIn("There is no terminal to ask for approval.", text_of(configure))

        self.assertFalse(status["isError"], status)
        self.assertEqual(status["structuredContent"]["id"], sid)
        self.assertFalse(listed["isError"])
        self.assertIn(sid, [s["id"] for s in listed["structuredContent"]["sessions"]])
        self.assertFalse(closed["isError"])
        for never in ("terminal length 0", "show version", "hostname X"):
            self.assertNotIn(never, lines)

    def test_every_tool_answers_in_the_shape_it_declares(self):
        """Each of the 17 tools against a headless instance that lets writes
        through; the SDK checks every success of a tool with an output
        schema against it (and throws when it does not match)."""
        config = tempfile.mkdtemp(prefix="qv-mcp-sdk-")
        headless = Headless(config, "qv-sdk-token", "--allow-write")
        try:
            with open(os.path.join(config, "agent-policy.json"), "w", encoding="utf-8") as f:
                json.dump({"allow": ["file list"]}, f)
            with peers.devsim("--mode", "ios", "--privileged", "--login", "admin:Lab-Secret-99") as dev, \
                    peers.devsim("--pty", "--mode", "ios", "--privileged") as line:
                calls = [
                    ["open_session", {"protocol": "telnet", "host": "127.0.0.1", "port": dev.port,
                                      "username": "admin", "credential": "LAB"}],
                    ["wait_for_output", {"id": "$ID", "pattern": "R1#", "timeoutMs": 10000}],
                    ["list_sessions", {}],
                    ["send_session", {"id": "$ID", "data": "show clock\n"}],
                    ["exec", {"id": "$ID", "commands": ["terminal length 0", "show version"]}],
                    ["show", {"id": "$ID", "command": "show clock"}],
                    ["get", {"id": "$ID", "command": "file list"}],
                    ["status", {"id": "$ID"}],
                    ["configure", {"id": "$ID", "commands": ["configure terminal", "ip domain-name lab.example", "end"]}],
                    ["safe_paste", {"id": "$ID", "text": "hostname R9\n", "dryRun": True}],
                    ["send_break", {"id": "$ID", "durationMs": 250}],
                    ["read_session", {"id": "$ID"}],
                    ["wait_for_output", {"id": "$ID", "pattern": "lab.example"}],
                    ["scan_ports", {"host": "127.0.0.1", "ports": str(dev.port)}],
                    ["ping_host", {"host": "127.0.0.1"}],
                    ["trace_host", {"host": "127.0.0.1", "port": dev.port}],
                    ["read_events", {}],
                    ["open_session", {"protocol": "serial", "serialPort": line.link}],
                    # Telnet without a port: Telnet's own port, nothing listens there.
                    ["open_session", {"protocol": "telnet", "host": "127.0.0.1"}],
                    ["list_sessions", {}],
                    ["close_session", {"id": "$ID"}],
                ]
                out = run_sdk(calls, config, "qv-sdk-token", headless.port, timeout=120,
                              QUIVENLY_CRED_LAB="Lab-Secret-99")
                lines = [ev["line"] for ev in dev.journal.events("line") if ev.get("state") == "cli"]
        finally:
            headless.stop()
            shutil.rmtree(config, ignore_errors=True)

        self.assertEqual([c["name"] for c in out["calls"]], [c[0] for c in calls])
        for c in out["calls"]:
            self.assertNotIn("thrown", c, c)
        results = [c["result"] for c in out["calls"]]
        by_name = {}
        for (name, _), r in zip([c[:2] for c in calls], results):
            by_name.setdefault(name, []).append(r)
        self.assertEqual(sorted(by_name), sorted(NAMES), "every tool is called")
        for name in ("list_sessions", "exec", "show", "get", "status", "configure"):
            for r in by_name[name]:
                self.assertFalse(r["isError"], (name, r))
                self.assertIn("structuredContent", r, name)
        for name in ("send_session", "send_break", "read_session", "close_session", "wait_for_output",
                     "scan_ports", "read_events", "safe_paste"):
            self.assertFalse(by_name[name][0]["isError"], (name, by_name[name][0]))
        # What did not happen is left out of a report, never written as null.
        for name in ("exec", "show", "get", "configure"):
            report = by_name[name][0]["structuredContent"]
            self.assertNotIn("error_code", report)
            self.assertNotIn("remote_exit", report)
            self.assertNotIn("checks", report)
            for command in report["commands"]:
                self.assertFalse({"elevation", "error_code", "remote_exit"} & set(command), command)
        self.assertTrue(by_name["configure"][0]["structuredContent"]["ok"])
        self.assertIn("ip domain-name lab.example", lines)

        telnet, serial, default_port = by_name["open_session"]
        self.assertFalse(telnet["isError"], telnet)
        self.assertFalse(serial["isError"], serial)
        self.assertTrue(default_port["isError"], default_port)
        self.assertIn("127.0.0.1:23", text_of(default_port))
        rows = {r["id"]: r for r in by_name["list_sessions"][1]["structuredContent"]["sessions"]}
        self.assertEqual(rows[telnet["structuredContent"]["id"]]["port"], dev.port)
        self.assertNotIn("port", rows[serial["structuredContent"]["id"]], "a serial line has no TCP port")

    def test_the_sessions_enable_secret_reaches_exec(self):
        """An open with enableCredential lets exec go past enable; without
        one the agent is told which open field it needs, not an option of
        the command line."""
        config = tempfile.mkdtemp(prefix="qv-mcp-sdk-")
        headless = Headless(config, "qv-sdk-token")
        try:
            with open(os.path.join(config, "agent-policy.json"), "w", encoding="utf-8") as f:
                json.dump({"allow": ["enable"]}, f)
            with peers.devsim("--mode", "ios", "--enable-password", "Lab-Enable-77") as dev:
                opened = {"protocol": "telnet", "host": "127.0.0.1", "port": dev.port}
                calls = [
                    ["open_session", dict(opened, enableCredential="EN")],
                    ["open_session", opened],
                    ["wait_for_output", {"id": "$ID", "pattern": "R1>", "timeoutMs": 10000}],
                    ["exec", {"id": "$ID", "commands": ["enable", "show clock"]}],
                    ["exec", {"id": "$ID2", "commands": ["enable", "show clock"]}],
                ]
                out = run_sdk(calls, config, "qv-sdk-token", headless.port, QUIVENLY_CRED_EN="Lab-Enable-77")
        finally:
            headless.stop()
            shutil.rmtree(config, ignore_errors=True)
        for c in out["calls"]:
            self.assertNotIn("thrown", c, c)
        self.assertNotIn("Lab-Enable-77", json.dumps(out), "the secret is masked everywhere")
        with_secret, without = out["calls"][3]["result"], out["calls"][4]["result"]
        self.assertFalse(with_secret["isError"], with_secret)
        report = with_secret["structuredContent"]
        self.assertTrue(report["ok"], report)
        self.assertEqual(report["prompt"], "R1#")
        self.assertTrue(without["isError"], without)
        self.assertEqual(text_of(without), "Quivenly API returned 404. enable stopped at Password:. Open the session "
                                           "with enablePassword or enableCredential. The secret is not stored or "
                                           "shown.")

    def test_a_held_configure_waits_for_the_person_past_the_plain_time_out(self):
        """A person at the headless terminal approves the first held line
        only after the API's plain read time-out (35 s) and the next ones
        at once: the agent hears the true outcome, a finished run."""
        import api_typing  # the headless instance with a terminal of its own
        leader, follower = os.openpty()
        h = api_typing.Headless(terminal=follower)
        os.close(follower)
        answered = []
        stop = threading.Event()

        def person():
            screen = b""
            question = b"Type allow or deny, then Enter."
            while not stop.is_set():
                screen = api_typing.read_until(leader, screen, question, len(answered) + 1, timeout=1)
                if screen.count(question) > len(answered):
                    if not answered:
                        time.sleep(37)
                    os.write(leader, b"allow\r")
                    answered.append(time.time())

        helper = threading.Thread(target=person, daemon=True)
        helper.start()
        try:
            with peers.devsim("--mode", "ios", "--privileged") as dev:
                commands = ["configure terminal", "ip domain-name held.example", "end"]
                calls = [
                    ["open_session", {"protocol": "telnet", "host": "127.0.0.1", "port": dev.port}],
                    ["wait_for_output", {"id": "$ID", "pattern": "R1#", "timeoutMs": 10000}],
                    ["configure", {"id": "$ID", "commands": commands}, {"timeout": 300000}],
                ]
                out = run_sdk(calls, h.dir, h.token, h.port, timeout=300)
                lines = api_typing.cli_lines(dev.journal)
        finally:
            stop.set()
            helper.join(5)
            h.stop()
            os.close(leader)
        for c in out["calls"]:
            self.assertNotIn("thrown", c, c)
        configure = out["calls"][2]["result"]
        self.assertFalse(configure["isError"], configure)
        self.assertTrue(configure["structuredContent"]["ok"], configure)
        self.assertGreaterEqual(len(answered), 2, "each change was put to the person")
        self.assertIn("ip domain-name held.example", lines)

    def test_the_inspector_cli_calls_show(self):
        """The MCP Inspector's CLI, a second client, checks the same result."""
        inspector = os.path.join(SDK, "node_modules", ".bin", "mcp-inspector")
        if not os.path.exists(inspector):
            peers.skip(f"the MCP Inspector is not installed in {SDK} (scripts/test installs it)")
        import api_typing
        h = api_typing.Headless()
        try:
            with peers.devsim("--mode", "ios", "--privileged") as dev:
                sid = h.open_telnet(dev.port)
                env = dict(os.environ, HOME=h.dir, MCP_CATALOG_PATH=os.path.join(h.dir, "mcp.json"))
                r = subprocess.run(["node", inspector, "--cli", "-e", f"QUIVENLY_API_TOKEN={h.token}",
                                    "-e", f"QUIVENLY_API_PORT={h.port}", "-e", f"QUIVENLY_CONFIG_DIR={h.dir}",
                                    "--method", "tools/call", "--tool-name", "show",
                                    "--tool-arg", f"id={sid}", "command=show clock", "--", os.path.abspath(BIN), "mcp"],
                                   capture_output=True, env=env, timeout=90)
        finally:
            h.stop()
        self.assertEqual(r.returncode, 0, r.stdout.decode() + r.stderr.decode())
        result = json.loads(r.stdout)
        self.assertFalse(result["isError"], result)
        self.assertEqual(result["structuredContent"]["commands"][0]["command"], "show clock")


if __name__ == "__main__":
    unittest.main()
