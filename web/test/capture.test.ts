// The page's capture logic: what progress and saved files read as, which
// adapter a list starts on, when a connect asks for one, and what the
// connect form and the tree keep of a capture.
import { test } from "node:test";
import assert from "node:assert/strict";
import { askForNic, formatBytes, itemLabel, nicLabel, preselectNic, problemText, progressText, readinessHeadline,
  savedText } from "../src/capture";
import { mergeForm, readForm } from "../src/connect_form";
import { savedRequest } from "../src/session_tree";
import type { CaptureNicChoice, NetworkInterface } from "../src/records";

const nic = (o: Partial<NetworkInterface>): NetworkInterface => ({ name: "eth0", captureDevice: "eth0", friendly: "Ethernet",
  ip: "10.0.0.5", isUp: true, isLoopback: false, isVirtual: false, virtualKind: "", isDefault: false, status: "Up", ...o });
const choice = (o: Partial<CaptureNicChoice>): CaptureNicChoice => ({
  interfaces: [nic({ isDefault: true }), nic({ name: "wlan0", friendly: "Wi-Fi", ip: "192.168.1.9" }),
    nic({ name: "lo", friendly: "Loopback", ip: "127.0.0.1", isLoopback: true })],
  activeCount: 2, needsPrompt: true, suggestedName: "eth0", suggestedIp: "10.0.0.5", ...o });

test("capture progress and the saved file in words", () => {
  const sizes: [number, string][] = [[0, "0 B"], [1023, "1023 B"], [1024, "1.0 KiB"], [1536, "1.5 KiB"],
    [10 * 1024, "10 KiB"], [5 * 1024 * 1024 + 1, "5.0 MiB"], [3 * 1024 ** 3, "3.0 GiB"]];
  for (const [n, want] of sizes) assert.equal(formatBytes(n), want, String(n));
  assert.equal(progressText({ path: "/logs/a.pcapng", packets: 1, bytes: 300 }), "Capturing: 1 packet, 300 B → /logs/a.pcapng");
  assert.equal(progressText({ path: "/p", packets: 42, bytes: 2048 }), "Capturing: 42 packets, 2.0 KiB → /p");
  assert.equal(savedText({ path: "/p", bytes: 4096 }), "Capture saved: /p (4.0 KiB)");
  assert.equal(problemText({ text: "dumpcap failed to start.", logPath: "/logs/capture-errors.log" }),
    "dumpcap failed to start.\nDetails: /logs/capture-errors.log");
  assert.equal(problemText({ text: "x", logPath: "" }), "x");
});

test("adapters: labels, the preselected one, and when a connect asks", () => {
  assert.equal(nicLabel(nic({ isDefault: true })), "eth0 — Ethernet — 10.0.0.5 (default route)");
  assert.equal(nicLabel(nic({ name: "docker0", friendly: "docker0", ip: "", isUp: false, status: "Disconnected",
    isVirtual: true, virtualKind: "Docker" })), "docker0 — no address (Disconnected, Docker)");
  const c = choice({});
  assert.equal(preselectNic(c), "eth0");
  assert.equal(preselectNic(c, "lo"), "lo");
  assert.equal(preselectNic(c, "gone0"), "eth0");
  assert.equal(preselectNic(choice({ suggestedName: "" })), "");
  const cases: [Partial<CaptureNicChoice>, object, boolean][] = [
    [{}, {}, true],
    [{}, { captureDevice: "wlan0" }, false],
    [{}, { captureDevice: "gone0" }, true],         // a remembered adapter that has gone is asked for again
    [{ needsPrompt: false }, {}, false],
  ];
  for (const [o, r, want] of cases)
    assert.equal(askForNic(choice(o), { protocol: "ssh", host: "r1", ...r }), want, JSON.stringify([o, r]));
  assert.equal(readinessHeadline(undefined), "Not checked yet.");
  assert.equal(readinessHeadline({ checked: true, installed: false, path: "", ready: false, message: "", items: [] }),
    "Packet capture is not ready on this computer.");
});

test("connect form: the capture options, an edit keeps the rest, the tree forgets a one-off adapter", () => {
  const base = { protocol: "telnet", host: "r1", port: "23", username: "", password: "", serialPort: "", baud: "9600",
    saveAs: "", startCapture: "yes", captureUnfiltered: "", captureDevice: "lo", rememberCaptureNic: "" };
  const out = readForm(base);
  assert.deepEqual(out, { request: { protocol: "telnet", host: "r1", port: 23, startCapture: true, captureUnfiltered: false,
    captureDevice: "lo", rememberCaptureNic: false }, saveAs: "" });
  assert.deepEqual(readForm({ ...base, protocol: "serial", serialPort: "/dev/ttyS0" }),
    { request: { protocol: "serial", serialPort: "/dev/ttyS0", baud: 9600, startCapture: false }, saveAs: "" });
  // Switching an SSH profile to Telnet drops what the form decides, keeps the rest.
  const initial = { protocol: "ssh" as const, host: "old", port: 22, username: "admin", sourceIp: "10.0.0.5",
    keepaliveIntervalS: 30, startCapture: true, captureDevice: "eth0", rememberCaptureNic: true };
  const merged = mergeForm(initial, typeof out === "string" ? initial : out.request);
  assert.deepEqual(merged, { sourceIp: "10.0.0.5", keepaliveIntervalS: 30, protocol: "telnet", host: "r1", port: 23,
    startCapture: true, captureUnfiltered: false, captureDevice: "lo", rememberCaptureNic: false });
  assert.equal(savedRequest(merged).captureDevice, "");
  assert.equal(savedRequest({ ...merged, rememberCaptureNic: true }).captureDevice, "lo");
});

test("readiness items read as what they check, whatever their record id", () => {
  const item = (id: string, ok: boolean) => ({ id, ok, missing: "", command: "", url: "", urlLabel: "" });
  assert.deepEqual(
    [item("dumpcap", true), item("npcap", true), item("npcap-admin", false), item("dumpcap-open", false), item("new", true)]
      .map(itemLabel),
    ["dumpcap: ok", "Capture rights: ok", "Capture rights: missing", "Capture devices: missing", "new: ok"]);
});
