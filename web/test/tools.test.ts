// The page's pure logic for pasting, the tools panel and the recents.
import { test } from "node:test";
import assert from "node:assert/strict";
import { pauseLines, progressText, readPasteForm, replyLines, runPaste } from "../src/paste";
import { readToolForm, resultLines } from "../src/tools";
import { recentLabel, recentsOf } from "../src/recents";
import { folderPaths, moveItem } from "../src/session_tree";
import { readKeygenForm, readTransferForm } from "../src/files";
import type { Bridge } from "../src/bridge";
import type { SafePasteReport } from "../src/records";

const form = (o: Partial<Record<string, string>>) =>
  ({ mode: "safe", text: "a\nb", lineDelayMs: "", charDelayMs: "", check: "default", ...o });

test("paste form: arguments keyed as the commands read them, defaults left out", () => {
  const cases: [Record<string, string>, object][] = [
    [form({}), { ok: true, mode: "safe", args: { text: "a\nb" } }],
    [form({ check: "both", lineDelayMs: "250" }),
      { ok: true, mode: "safe", args: { text: "a\nb", lineDelayMs: 250, verifyEcho: true, waitForPrompt: true } }],
    [form({ check: "prompt" }), { ok: true, mode: "safe", args: { text: "a\nb", verifyEcho: false, waitForPrompt: true } }],
    [form({ mode: "paced", charDelayMs: "5", check: "echo" }),
      { ok: true, mode: "paced", args: { data: "a\nb", charDelayMs: 5, waitForEcho: true } }],
    [form({ mode: "paced", check: "prompt" }), { ok: true, mode: "paced", args: { data: "a\nb" } }],
    [form({ text: "" }), { ok: false, message: "There is nothing to paste." }],
    [form({ lineDelayMs: "-1" }),
      { ok: false, message: "The line delay must be a whole number of milliseconds from 0 to 60000." }],
    [form({ charDelayMs: "1.5" }),
      { ok: false, message: "The character delay must be a whole number of milliseconds from 0 to 60000." }],
  ];
  for (const [v, want] of cases) assert.deepEqual(readPasteForm(v as never), want, JSON.stringify(v));
});

const report = (o: Partial<SafePasteReport>): SafePasteReport => ({
  ok: true, status: "running", total: 3, applied: 0, skipped: 0, remaining: 3, sent: 0, line: 0, text: "",
  reason: "", pattern: "", output: "", message: "", ...o });

test("safe paste: each pause asks, the answer goes to safe_paste_control, progress is shown", async () => {
  const calls: [string, unknown][] = [];
  const replies = [
    report({ status: "paused", applied: 1, line: 2, text: "interface Gi0/99", reason: "The device reported an error.",
      pattern: "% Invalid", output: "% Invalid input detected\r\n" }),
    report({ status: "paused", applied: 1, skipped: 1, line: 3, text: "bogus" }),
    report({ status: "completed", applied: 2, skipped: 1, remaining: 0 }),
  ];
  const bridge = {
    safePaste: async (id: string, args: unknown) => { calls.push(["safe_paste", { id, args }]); return replies.shift(); },
    safePasteControl: async (id: string, action: string) => { calls.push(["control", { id, action }]); return replies.shift(); },
  } as unknown as Bridge;
  const shown: (string | null)[] = [];
  const asked: string[][] = [];
  const answers = ["skip", "resume"] as const;
  let n = 0;
  const said = await runPaste(bridge, "s1", { ok: true, mode: "safe", args: { text: "x" } }, (t) => shown.push(t),
    async (r) => { asked.push(pauseLines(r)); return answers[n++]; });
  assert.deepEqual(calls, [["safe_paste", { id: "s1", args: { text: "x" } }], ["control", { id: "s1", action: "skip" }],
    ["control", { id: "s1", action: "resume" }]]);
  assert.deepEqual(asked[0], ["Line 2 of 3: interface Gi0/99", "The device reported an error.", "The device said:"]);
  assert.equal(shown[0], "Safe paste paused at line 2: 1 of 3 lines sent.");
  assert.equal(shown[shown.length - 1], null);
  assert.equal(said, "Safe paste done: 2 of 3 lines sent, 1 skipped.");
  assert.equal(progressText(report({ status: "aborted", applied: 1, remaining: 2 })),
    "Safe paste stopped: 1 of 3 lines sent, 2 not sent.");
});

test("safe paste pause: the cause once, no reason code, the device's reply as it came", () => {
  const r = report({ status: "paused", line: 2, text: "interface Gi0/99", reason: "cli-error", pattern: "% Invalid",
    output: "\r\nR1(config)#interface Gi0/99\r\n                   ^\r\n% Invalid input detected at '^' marker.\r\n\r\n",
    message: "Paused at line 2. The device reported % Invalid." });
  const lines = pauseLines(r);
  assert.deepEqual(lines, ["Line 2 of 3: interface Gi0/99", "Paused at line 2. The device reported % Invalid.",
    "The device said:"]);
  assert.ok(!lines.join("\n").includes("cli-error"));
  assert.deepEqual(replyLines(r), ["R1(config)#interface Gi0/99", "                   ^",
    "% Invalid input detected at '^' marker."]);
  // No sentence from the program: the reason's own words, never its code.
  assert.deepEqual(pauseLines(report({ ...r, message: "", output: "" })), ["Line 2 of 3: interface Gi0/99",
    "The device reported an error."]);
});

test("safe paste: a refused start is said, and the status bar is cleared", async () => {
  const bridge = { safePaste: async () => { throw new Error("A paste is already running in this session."); } } as unknown as Bridge;
  const shown: (string | null)[] = [];
  const said = await runPaste(bridge, "s1", { ok: true, mode: "safe", args: { text: "x" } }, (t) => shown.push(t));
  assert.equal(said, "The paste failed: A paste is already running in this session.");
  assert.deepEqual(shown, [null]);
});

test("tools form: each tool's arguments, bad input refused before a call", () => {
  const base = { kind: "ping", host: " 127.0.0.1 ", sourceIp: "", port: "", ports: "", timeoutMs: "", concurrency: "" };
  const cases: [object, object][] = [
    [{}, { ok: true, kind: "ping", host: "127.0.0.1" }],
    [{ kind: "trace", sourceIp: "127.0.0.2" }, { ok: true, kind: "trace", host: "127.0.0.1", sourceIp: "127.0.0.2", port: 0 }],
    [{ kind: "trace", port: "443" }, { ok: true, kind: "trace", host: "127.0.0.1", sourceIp: "", port: 443 }],
    [{ kind: "scan", ports: "22,80" },
      { ok: true, kind: "scan", host: "127.0.0.1", sourceIp: "", ports: "22,80", timeoutMs: 1000, concurrency: 64 }],
    [{ kind: "scan", timeoutMs: "50" },
      { ok: false, message: "The timeout must be a whole number of milliseconds from 100 to 5000." }],
    [{ kind: "trace", port: "70000" }, { ok: false, message: "The port must be a number from 0 to 65535 (0 for ICMP)." }],
    [{ host: "  " }, { ok: false, message: "Type a host name or address." }],
    [{ host: "-c 1 x" }, { ok: false, message: "“-c 1 x” is not a host name or address." }],
    [{ host: "--help" }, { ok: false, message: "“--help” is not a host name or address." }],
  ];
  for (const [o, want] of cases) assert.deepEqual(readToolForm({ ...base, ...o } as never), want, JSON.stringify(o));
});

test("tools: the lines a finished scan and trace add", () => {
  assert.deepEqual(resultLines("scan", { cancelled: false, openCount: 1, savedPath: "/c/scan.txt", rows: [
    { port: 22, state: "open", service: "ssh", banner: "SSH-2.0-x" }, { port: 23, state: "closed", service: "", banner: "" }] }),
  ["22/tcp open ssh  SSH-2.0-x", "1 open of 2 scanned.", "Saved to /c/scan.txt"]);
  assert.deepEqual(resultLines("trace", { summary: "2 hops", savedPath: "" }), ["2 hops"]);
});

test("recents: labels and what of the settings counts as a recent", () => {
  assert.equal(recentLabel({ protocol: "ssh", host: "fe80::1", port: 22, username: "admin" }), "ssh://admin@[fe80::1]:22");
  assert.equal(recentLabel({ protocol: "telnet", host: "r1", port: 2001 }), "telnet://r1:2001");
  assert.equal(recentLabel({ protocol: "serial", serialPort: "/dev/ttyUSB0", baud: 9600 }), "/dev/ttyUSB0 @ 9600");
  assert.deepEqual(recentsOf({ recents: [{ protocol: "ssh", host: "a" }, null, "x", { host: "b" }] }),
    [{ protocol: "ssh", host: "a" }]);
  assert.deepEqual(recentsOf(undefined), []);
});

test("session tree: moves into a folder, to the top, and refuses a folder into its own inside", () => {
  const s = (id: string) => ({ id, name: id, request: { protocol: "ssh" as const, host: id } });
  const tree = { sessions: [s("r1")], folders: [
    { id: "A", name: "Core", sessions: [s("r2")], folders: [{ id: "B", name: "Edge", sessions: [], folders: [] }] },
    { id: "C", name: "Lab", sessions: [], folders: [] }] };
  assert.equal(moveItem(tree, "r1", "B"), null);
  assert.deepEqual(tree.sessions, []);
  assert.deepEqual(tree.folders[0].folders[0].sessions.map((x) => x.id), ["r1"]);
  assert.equal(moveItem(tree, "r2", null), null);
  assert.deepEqual(tree.sessions.map((x) => x.id), ["r2"]);
  const before = JSON.stringify(tree);
  for (const [id, into, said] of [["A", "B", "A folder cannot go into a folder inside it."],
    ["A", "A", "A folder cannot go into itself."], ["r2", "gone", "That folder is gone."],
    ["nope", "C", "That item is gone."]] as const) {
    assert.equal(moveItem(tree, id, into), said);
    assert.equal(JSON.stringify(tree), before, "nothing moved on a refusal");
  }
  assert.equal(moveItem(tree, "B", "C"), null);
  assert.deepEqual(folderPaths(tree), [{ id: "A", path: "Core" }, { id: "C", path: "Lab" }, { id: "B", path: "Lab / Edge" }]);
});

test("file transfer and key dialogs: what they send, what they refuse", () => {
  assert.deepEqual(readTransferForm({ direction: "upload", local: " /tmp/a ", remote: "/b" }),
    { ok: true, local: "/tmp/a", remote: "/b", upload: true });
  assert.deepEqual(readTransferForm({ direction: "download", local: "/tmp/a", remote: " " }),
    { ok: false, message: "Type the file's path on the device." });
  assert.deepEqual(readKeygenForm({ path: "/k/id", keyType: "ed25519", passphrase: "p w", confirm: "p w" }),
    { ok: true, path: "/k/id", passphrase: "p w", keyType: "ed25519" });
  // A blank path is the program's default file.
  assert.deepEqual(readKeygenForm({ path: "  ", keyType: "ecdsa", passphrase: "", confirm: "" }),
    { ok: true, path: "", passphrase: "", keyType: "ecdsa" });
  assert.deepEqual(readKeygenForm({ path: "/k/id", keyType: "ecdsa", passphrase: "a", confirm: "b" }),
    { ok: false, message: "The two passphrases differ." });
});
