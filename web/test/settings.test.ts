// The settings dialog's reading of its fields into the record it saves, the
// terminal look a profile and the settings give, and the highlight rules.
import { test } from "node:test";
import assert from "node:assert/strict";
import { applySettingsForm, formValues } from "../src/settings_form";
import { compileRules, DEFAULT_FONT, matchLine, termLook, zoomOf } from "../src/look";

// A record as the program sends it: every key, a few hidden ones and one
// this page does not know.
const STORED = {
  schemaVersion: 1, theme: "dark", logDir: "/home/u/Documents/Quivenly/Logs", logEnabledDefault: true,
  logTimestamps: false, fontFamily: DEFAULT_FONT, fontSizePt: 12, foreground: "#00FF00", background: "#000000",
  cursor: "#00FF00", cursorBlink: true, blankHintSeconds: 4, sidebarWidth: 260,
  highlightRules: [{ pattern: "error|fail|fatal|crit", color: "#e23d3d", label: "Errors" },
    { pattern: "warn", color: "#c48a12", label: "Warnings" }],
  recents: [{ protocol: "telnet", host: "r1", port: 23 }], autoPingOnFailure: false, autoTraceOnFailure: false,
  hotkeyEnabled: true, hotkey: "Ctrl+Alt+J", startAtLogin: false, minimizeToTray: false, apiEnabled: false,
  apiToken: "stored-token", apiPort: 47321, scanNoticeAccepted: true, welcomeDone: true, probeSessions: false,
  openLiveWireshark: false, zoom: 1.3, keepaliveDefault: false, keepaliveIntervalS: 60, keepaliveMode: "",
  keepalivePayload: "", linkKeepaliveIntervalS: 15, linkKeepaliveMax: 3, autoReconnect: true, autoReconnectMax: 8,
  terminalType: "xterm-256color", legacySsh: false, importPromptSeen: true, agentWriteHosts: ["lab-r1", "lab-r2"],
  futureKey: { nested: [1, 2] },
};

test("settings form: a record shown and saved untouched comes back exactly", () => {
  const out = applySettingsForm(STORED, formValues(STORED));
  assert.deepEqual(out, STORED);
  // Even values this page would not type itself: an unknown keepalive kind,
  // a colour in another spelling, an empty rule list.
  const odd = { ...STORED, keepaliveMode: "future", foreground: "green", highlightRules: [] };
  assert.deepEqual(applySettingsForm(odd, formValues(odd)), odd);
  // A record without the keys gets nothing added.
  assert.deepEqual(applySettingsForm({ theme: "light" }, formValues({ theme: "light" })), { theme: "light" });
});

test("settings form: each shown key typed in lands in the record, the rest kept", () => {
  const cases: [string, string, unknown][] = [
    ["theme", "light", "light"], ["zoom", "1.74", 1.7], ["fontFamily", "Hack, monospace", "Hack, monospace"],
    ["fontSizePt", "13.5", 13.5], ["foreground", "#d8dde6", "#d8dde6"], ["background", " #101010 ", "#101010"],
    ["cursor", "#FFAA00", "#FFAA00"], ["cursorBlink", "", false], ["logDir", "/tmp/logs", "/tmp/logs"],
    ["logEnabledDefault", "", false], ["logTimestamps", "yes", true], ["terminalType", "vt100", "vt100"],
    ["legacySsh", "yes", true], ["autoReconnect", "", false], ["autoReconnectMax", "0", 0],
    ["linkKeepaliveIntervalS", "30", 30], ["linkKeepaliveMax", "5", 5], ["keepaliveDefault", "yes", true],
    ["keepaliveIntervalS", "120", 120], ["keepaliveMode", "cli", "cli"], ["keepalivePayload", "\\r", "\\r"],
    ["autoPingOnFailure", "yes", true], ["autoTraceOnFailure", "yes", true], ["probeSessions", "yes", true],
    ["openLiveWireshark", "yes", true], ["hotkeyEnabled", "", false], ["startAtLogin", "yes", true],
    ["minimizeToTray", "yes", true], ["apiEnabled", "yes", true], ["apiPort", "8080", 8080],
    ["agentWriteHosts", " lab-r1 \n\ncore-9\r\n", ["lab-r1", "core-9"]],
  ];
  for (const [key, typed, want] of cases) {
    const out = applySettingsForm(STORED, { ...formValues(STORED), [key]: typed });
    assert.notEqual(typeof out, "string", `${key}: ${String(out)}`);
    assert.deepEqual(out, { ...STORED, [key]: want }, key);
  }
});

test("settings form: a bad value is refused with its sentence", () => {
  const cases: [Record<string, string>, RegExp][] = [
    [{ zoom: "2.5" }, /zoom must be a number from 0.7 to 2.2/], [{ zoom: "x" }, /zoom must be/],
    [{ fontSizePt: "0" }, /font size must be from 6 to 48/], [{ apiPort: "70000" }, /port must be a number from 1 to 65535/],
    [{ apiPort: "80.5" }, /port must be/], [{ autoReconnectMax: "-1" }, /Reconnect attempts must be a whole number/],
    [{ autoReconnectMax: "1e3" }, /whole number/], [{ keepaliveIntervalS: "5" }, /from 10 to 600/],
    [{ linkKeepaliveMax: "31" }, /from 0 to 30/], [{ autoReconnectMax: "4294967296" }, /to 4294967295/],
    [{ foreground: "#12345" }, /Text colour must be a colour written as # and six hex digits/],
    [{ "rule.0.pattern": "err(" }, /pattern of highlight rule 1, err\(, is not a valid regular expression/],
    [{ "rule.1.pattern": "" }, /Highlight rule 2 has no pattern/],
    [{ "rule.1.color": "red" }, /colour of highlight rule 2 must be/],
  ];
  for (const [typed, want] of cases) {
    const out = applySettingsForm(STORED, { ...formValues(STORED), ...typed });
    assert.equal(typeof out, "string", JSON.stringify(typed));
    assert.match(out as string, want);
  }
});

test("settings form: rules added, changed and removed; an untouched list keeps its extra keys", () => {
  const v = formValues(STORED);
  // Remove the first, change the second, add one.
  delete v["rule.0.pattern"]; delete v["rule.0.color"]; delete v["rule.0.label"];
  const out = applySettingsForm(STORED, { ...v, "rule.1.label": "Warn", "rule.7.pattern": "down|flap",
    "rule.7.color": "#ff0000", "rule.7.label": "" }) as Record<string, unknown>;
  assert.deepEqual(out.highlightRules, [{ pattern: "warn", color: "#c48a12", label: "Warn" },
    { pattern: "down|flap", color: "#ff0000", label: "" }]);
  // All removed: an empty list, kept empty.
  const none = Object.fromEntries(Object.entries(v).filter(([k]) => !k.startsWith("rule.")));
  assert.deepEqual((applySettingsForm(STORED, none) as Record<string, unknown>).highlightRules, []);
  const extra = { ...STORED, highlightRules: [{ pattern: "x", color: "#010203", label: "", since: 2 }] };
  assert.deepEqual(applySettingsForm(extra, formValues(extra)), extra);
});

test("terminal look: the profile's own non-empty values win, the settings fill the rest", () => {
  const s = { fontFamily: "Hack", fontSizePt: 11, foreground: "#aaaaaa", background: "#111111", cursor: "#ffffff",
    cursorBlink: false };
  assert.deepEqual(termLook(s, { protocol: "ssh" }), { ...s });
  assert.deepEqual(termLook(s, { protocol: "ssh", fontFamily: "", fontSizePt: 0, foreground: "  ", background: "",
    cursor: "" }), { ...s });
  assert.deepEqual(termLook(s, { protocol: "telnet", fontFamily: "Mono", fontSizePt: 16, foreground: "#00ff00",
    background: "#000000", cursor: "#ff0000" }), { fontFamily: "Mono", fontSizePt: 16, foreground: "#00ff00",
    background: "#000000", cursor: "#ff0000", cursorBlink: false });
  assert.deepEqual(termLook({}), { fontFamily: DEFAULT_FONT, fontSizePt: 12, foreground: "#00FF00",
    background: "#000000", cursor: "#00FF00", cursorBlink: true });
  const zooms: [unknown, number][] = [[1.26, 1.3], [0.5, 0.7], [3, 2.2], [0, 1], [-1, 1], ["2", 1], [undefined, 1]];
  for (const [z, want] of zooms) assert.equal(zoomOf({ zoom: z }), want, String(z));
});

test("highlights: case-insensitive matches on a line, broken patterns skipped, earlier rules first", () => {
  const rules = compileRules([{ pattern: "error|fail", color: "#e23d3d", label: "Errors" },
    { pattern: "err(", color: "#000000", label: "broken" }, { pattern: "z*", color: "#111111", label: "empty" },
    { pattern: "warn", color: "bad", label: "no colour" }, { pattern: "link down", color: "#c48a12" },
    { pattern: "down", color: "#00ff00", label: "" }]);
  assert.equal(rules.length, 4);
  const line = "%LINK-3-UPDOWN: ERROR Gi0/1 link down, Failed; warn";
  const marks = matchLine(line, rules).map((m) => [line.slice(m.start, m.end), m.color]);
  assert.deepEqual(marks, [["DOWN", "#00ff00"], ["ERROR", "#e23d3d"], ["link down", "#c48a12"], ["Fail", "#e23d3d"]]);
  assert.deepEqual(matchLine(line, []), []);
  assert.deepEqual(compileRules(undefined), []);
  // The same compiled rules serve line after line.
  assert.deepEqual(matchLine("error error", rules.slice(0, 1)).map((m) => m.start), [0, 6]);
  assert.deepEqual(matchLine("error error", rules.slice(0, 1)).map((m) => m.start), [0, 6]);
});
