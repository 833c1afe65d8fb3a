"""The MCP SDK's own client (@modelcontextprotocol/sdk, run with Node) over
stdio against quivenly mcp, with a headless instance and the simulator behind
it: the handshake, the tool list, a credential by name, a refused password,
held commands and the SDK's check of list_sessions against its output schema.
The SDK is installed by scripts/test into BUILD/mcp-sdk (npm ci from
tests/e2e/mcp_sdk); without it, or without Node, the test is skipped."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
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
                env = dict(os.environ, QUIVENLY_CONFIG_DIR=config, QUIVENLY_API_TOKEN="qv-sdk-token",
                           QUIVENLY_API_PORT=str(headless.port), QUIVENLY_CRED_LAB="Lab-Secret-99")
                env.pop("QUIVENLY_API_HOST", None)
                r = subprocess.run(["node", os.path.join(SDK, "client.mjs"), os.path.abspath(BIN), json.dumps(calls)],
                                   capture_output=True, env=env, timeout=90)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                out = json.loads(r.stdout)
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


if __name__ == "__main__":
    unittest.main()
