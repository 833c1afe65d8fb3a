// What the approval and host-key dialogs say, under Node.
import { test } from "node:test";
import assert from "node:assert/strict";
import { agentWriteLines, commandLines, fingerprintLines } from "../src/prompts";

test("an approval names its session: tab title, host:port and protocol", () => {
  const cases: [Parameters<typeof agentWriteLines>[1], string, string[]][] = [
    [{ title: "core r1", host: "127.0.0.1", port: 2323, protocol: "telnet" }, "cisco",
      ["Session: core r1", "Device: 127.0.0.1:2323 (Telnet, cisco)", "Command:"]],
    [{ title: "", host: "10.0.0.1", port: 22, protocol: "ssh" }, "",
      ["Session: 10.0.0.1", "Device: 10.0.0.1:22 (SSH)", "Command:"]],
    [{ title: "/dev/ttyUSB0", host: "", port: 0, protocol: "serial" }, "",
      ["Session: /dev/ttyUSB0", "Device: /dev/ttyUSB0 (serial)", "Command:"]],
    // A session this window does not show: what the prompt itself says.
    [null, "auto", ["Device: 127.0.0.1 (auto)", "Command:"]],
  ];
  for (const [session, vendor, want] of cases)
    assert.deepEqual(agentWriteLines({ host: "127.0.0.1", vendor }, session), want);
});

test("a multi-line command shows one line per line", () => {
  const cases: [string, string[]][] = [
    ["configure terminal\n", ["configure terminal"]],
    ["conf t\r\nhostname X\r\nend\r\n", ["conf t", "hostname X", "end"]],
    ["a\n\nb", ["a", "", "b"]],
    ["no newline", ["no newline"]],
  ];
  for (const [text, want] of cases) assert.deepEqual(commandLines(text), want, JSON.stringify(text));
});

test("a fingerprint that names its hash is not named twice", () => {
  assert.deepEqual(fingerprintLines({ sha256: "SHA256:abc", md5: "MD5:12:34" }), ["SHA256:abc", "MD5:12:34"]);
  assert.deepEqual(fingerprintLines({ sha256: "abc", md5: "" }), ["SHA256: abc"]);
});
