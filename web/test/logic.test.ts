// The page's pure logic under Node: the quick-connect grammar, the connect
// form's reading, what the tree keeps of a profile and the settings form.
import { test } from "node:test";
import assert from "node:assert/strict";
import { parseQuick } from "../src/quick";
import { readForm } from "../src/connect_form";
import { savedRequest } from "../src/session_tree";
import { applySettingsForm, newApiToken } from "../src/settings_form";

test("quick connect: each accepted form gives its request", () => {
  const cases: [string, object][] = [
    ["telnet://10.0.0.1", { protocol: "telnet", host: "10.0.0.1", port: 23 }],
    ["telnet://r1.lab:2001", { protocol: "telnet", host: "r1.lab", port: 2001 }],
    ["ssh://admin@10.0.0.1:2222", { protocol: "ssh", host: "10.0.0.1", port: 2222, username: "admin" }],
    ["SSH://core-sw", { protocol: "ssh", host: "core-sw", port: 22 }],
    ["admin@10.0.0.1", { protocol: "ssh", host: "10.0.0.1", port: 22, username: "admin" }],
    ["10.0.0.1:830", { protocol: "ssh", host: "10.0.0.1", port: 830 }],
    ["  r1  ", { protocol: "ssh", host: "r1", port: 22 }],
    ["[fe80::1%eth0]:22", { protocol: "ssh", host: "fe80::1%eth0", port: 22 }],
    ["fe80::1", { protocol: "ssh", host: "fe80::1", port: 22 }],
    ["me@dom@host", { protocol: "ssh", host: "host", port: 22, username: "me@dom" }],
    ["/dev/ttyUSB0", { protocol: "serial", serialPort: "/dev/ttyUSB0", baud: 9600 }],
  ];
  for (const [text, want] of cases) {
    const r = parseQuick(text);
    assert.ok(r.ok, text);
    assert.deepEqual(r.request, want, text);
  }
});

test("quick connect: bad input gets a sentence, never a request", () => {
  const cases: [string, RegExp][] = [
    ["", /Type an address/],
    ["http://r1", /Unknown address type "http"/],
    ["telnet://admin@r1", /takes no user name/],
    ["r1:0", /port must be a number from 1 to 65535/],
    ["r1:65536", /port must be/],
    ["r1:22x", /port must be/],
    ["@r1", /user name before @ is empty/],
    ["r1;reboot", /is not a host name/],
    ["ssh://", /is not a host name/],
  ];
  for (const [text, want] of cases) {
    const r = parseQuick(text);
    assert.equal(r.ok, false, text);
    if (!r.ok) assert.match(r.message, want, text);
  }
});

test("connect form: fields by protocol, and its sentences", () => {
  const base = { protocol: "ssh", host: " r1 ", port: "22", username: "admin", password: "pw", serialPort: "",
    baud: "9600", saveAs: " core " };
  assert.deepEqual(readForm(base), {
    request: { protocol: "ssh", host: "r1", port: 22, username: "admin", password: "pw" }, saveAs: "core" });
  // Telnet signs in with the user and password when the device asks; a key
  // file is SSH's alone.
  assert.deepEqual(readForm({ ...base, protocol: "telnet", port: "23", keyPath: "/k" }),
    { request: { protocol: "telnet", host: "r1", port: 23, username: "admin", password: "pw" }, saveAs: "core" });
  assert.deepEqual(readForm({ ...base, protocol: "telnet", port: "23", username: " ", password: "" }),
    { request: { protocol: "telnet", host: "r1", port: 23 }, saveAs: "core" });
  assert.deepEqual(readForm({ ...base, keyPath: " ~/.ssh/lab_ed25519 " }), { request: { protocol: "ssh", host: "r1",
    port: 22, username: "admin", password: "pw", keyPath: "~/.ssh/lab_ed25519" }, saveAs: "core" });
  // A serial device path as typed, one the list did not offer included.
  assert.deepEqual(readForm({ ...base, protocol: "serial", serialPort: " /dev/ttyACM3 ", baud: "115200" }),
    { request: { protocol: "serial", serialPort: "/dev/ttyACM3", baud: 115200 }, saveAs: "core" });
  assert.equal(readForm({ ...base, host: "" }), "Type the device's host name or address.");
  assert.equal(readForm({ ...base, port: "99999" }), "The port must be a number from 1 to 65535.");
  assert.equal(readForm({ ...base, protocol: "serial" }), "Choose a serial port or type its device path.");
});

test("the tree keeps no secret of a profile", () => {
  const kept = savedRequest({ protocol: "ssh", host: "r1", port: 22, username: "a", password: "p",
    keyPassphrase: "k", consolePassword: "c", enablePassword: "e" });
  assert.deepEqual(kept, { protocol: "ssh", host: "r1", port: 22, username: "a" });
});

test("settings form: values typed back, bad numbers refused, tokens random", () => {
  const current = { fontSizePt: 12, apiPort: 47321, minimizeToTray: false, apiToken: "old", theme: "dark" };
  const out = applySettingsForm(current, { fontSizePt: "13.5", apiPort: "8080", minimizeToTray: "yes" });
  assert.deepEqual(out, { fontSizePt: 13.5, apiPort: 8080, minimizeToTray: true, apiToken: "old", theme: "dark" });
  assert.match(String(applySettingsForm(current, { apiPort: "70000" })), /port must be a number from 1 to 65535/);
  assert.match(String(applySettingsForm(current, { fontSizePt: "x" })), /font size must be from 6 to 48/);
  const a = newApiToken();
  assert.match(a, /^[0-9a-f]{64}$/);
  assert.notEqual(a, newApiToken());
});
