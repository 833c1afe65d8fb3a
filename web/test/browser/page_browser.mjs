// The built page in headless Chromium, driven by playwright-core.
// The window's own injected bridge script runs over a stand-in for WebKit's
// script-message port that records every call and answers it, so the page
// meets the same `invoke`/`listen` and `__quivenly_dispatch` it gets in the
// window. Run by tests/e2e/page_browser.py; QUIVENLY_CHROMIUM names the browser.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, extname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { pageContract } from "../../contract.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, "..", "..");
// The built page: QUIVENLY_PAGE_DIR, else web/dist.
const dist = process.env.QUIVENLY_PAGE_DIR || join(web, "dist");
const root = join(web, "..");
const KEY = "0123456789abcdef0123456789abcdef";
// What the window's scheme handler sends with every page file.
const CSP = "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'";

// The script the window injects at document start, taken from its source
// with the run key and the handler name filled in as the program does.
function bridgeScript() {
  const src = readFileSync(join(root, "app", "src", "bridge", "page_script.cpp"), "utf8");
  const m = /R"JS\(([\s\S]*?)\)JS"/.exec(src);
  if (!m) throw new Error("app/src/bridge/page_script.cpp holds no R\"JS(...)JS\" script");
  return m[1].replace(/\{\{|\}\}|\{(\d)\}/g, (t, n) =>
    t === "{{" ? "{" : t === "}}" ? "}" : n === "0" ? KEY : n === "1" ? "quivenly" : t);
}

// The page files, served by name only, with the window's headers.
function serve() {
  const files = new Map(readdirSync(dist).map((f) => ["/" + f, join(dist, f)]));
  files.set("/", join(dist, "index.html"));
  const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
  const server = createServer((req, res) => {
    const file = files.get(req.url ?? "");
    const headers = { "Content-Security-Policy": CSP, "X-Content-Type-Options": "nosniff" };
    if (!file) {
      res.writeHead(404, { ...headers, "Content-Type": "text/plain" });
      res.end("Not found");
      return;
    }
    res.writeHead(200, { ...headers, "Content-Type": types[extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// The argument keys each command decodes ("?" marks an optional one), for
// every command the page may send; a call with another key, a missing key or
// a value of the wrong type would be refused by the program. The program's
// commands come from its command table; the window's shell commands the page
// uses are read loosely by the shell groups and listed here.
const CONTRACT = {
  ...pageContract(),
  "plugin:window|close": {}, "plugin:clipboard-manager|read_text": { selection: "?string" },
  "plugin:clipboard-manager|write_text": { text: "string", selection: "?string" },
};

const fits = (type, v) => {
  switch (type) {
    case "string": return typeof v === "string";
    case "bool": return typeof v === "boolean";
    case "integer": return Number.isInteger(v) && v >= 0;
    case "u16": return Number.isInteger(v) && v >= 0 && v <= 65535;
    case "object": return v !== null && typeof v === "object" && !Array.isArray(v);
    case "list": return Array.isArray(v);
    case "strings": return Array.isArray(v) && v.every((s) => typeof s === "string");
    default: return true;
  }
};

function checkContract(call) {
  const keys = CONTRACT[call.cmd];
  assert.ok(keys, `the page called ${call.cmd}, which the program does not know`);
  assert.ok(call.args && typeof call.args === "object", `${call.cmd} without an argument object`);
  for (const k of Object.keys(call.args)) assert.ok(k in keys, `${call.cmd} sent the key ${k}, which it does not take`);
  for (const [k, t] of Object.entries(keys)) {
    const optional = t.startsWith("?");
    const v = call.args[k];
    if (optional && v === undefined) continue;
    assert.ok(fits(optional ? t.slice(1) : t, v), `${call.cmd} ${k}=${JSON.stringify(v)} is not a ${t}`);
  }
}

// Runs in the page before anything else: the stand-in for WebKit's message
// port. Every call with the run's key is recorded (order, name, arguments,
// time, whether the app was shown, how many frames showed it and whether
// the splash was hidden)
// and answered from `answers` (name -> {value} | {error}), or held while its
// name is in `holds` until the test releases it.
function installStub({ key, answers, holds }) {
  const calls = [];
  const keyless = [];
  const held = [];
  const hold = new Set(holds);
  const table = { ...answers };
  let connects = 0;
  // Frames painted with #app shown: a task posted from a frame's callback
  // runs once that frame's rendering is done.
  let painted = 0;
  const appShown = () => { const a = document.getElementById("app"); return !!a && !a.hidden; };
  const tick = () => {
    if (appShown()) {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => { painted++; ch.port1.close(); };
      ch.port2.postMessage(0);
    }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);

  const outcome = (cmd, args) => {
    if (table[cmd] !== undefined) return table[cmd];
    if (cmd === "connect") {
      const r = args.request;
      const id = `s${++connects}`;
      const target = r.protocol === "serial" ? r.serialPort : `${r.host}:${r.port}`;
      return { value: { ok: true, failure: null, session: { id, title: target, logPath: "", logEnabled: false,
        protocol: r.protocol, target, host: r.host ?? "", port: r.port ?? 0, notice: "", request: r } } };
    }
    if (cmd === "replay") return { value: { b64: "", seq: 0 } };
    return { value: null };
  };
  const settle = (o) => ("error" in o ? Promise.reject(new Error(o.error)) : Promise.resolve(JSON.stringify(o.value)));

  window.__QUIVENLY_TEST_HOOKS = true;
  window.__stub = {
    calls, keyless,
    answer(cmd, o) { table[cmd] = o; },
    release(cmd, o) {
      hold.delete(cmd);
      for (const h of held.splice(0)) {
        if (h.cmd === cmd) h.resolve(settle(o ?? outcome(cmd, h.args))); else held.push(h);
      }
    },
  };
  const port = {
    postMessage(m) {
      if (!m || m.key !== key) { keyless.push(m); return new Promise(() => undefined); }
      const args = JSON.parse(JSON.stringify(m.args ?? null));
      calls.push({ n: calls.length, cmd: m.cmd, args, t: performance.now(), appShown: appShown(), painted,
        splashHidden: !!document.getElementById("splash")?.hidden });
      if (hold.has(m.cmd)) return new Promise((resolve) => held.push({ cmd: m.cmd, args, resolve }));
      return settle(outcome(m.cmd, args));
    },
  };
  Object.defineProperty(window, "webkit", { value: { messageHandlers: { quivenly: port } } });
}

const BOOT = {
  settings: {}, sessions: { folders: [], sessions: [] }, interfaces: [], preselectedIp: "", serialPorts: [],
  preferredSerial: "", baudRates: [9600, 115200], platform: "linux", version: "1.4.3", configDir: "/tmp/quivenly",
  capture: { checked: false, installed: false, path: "", ready: false, message: "", items: [] },
};

let browser;
let server;
let url;
let profile;
let script;

before(async () => {
  script = bridgeScript();
  server = await serve();
  url = `http://127.0.0.1:${server.address().port}/`;
  profile = mkdtempSync(join(tmpdir(), "qv-chromium-"));
  browser = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.QUIVENLY_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
    viewport: { width: 1200, height: 800 },
  });
});

after(async () => {
  await browser?.close();
  await new Promise((r) => (server ? server.close(r) : r()));
  if (profile) rmSync(profile, { recursive: true, force: true });
});

const b64 = (bytes) => Buffer.from(bytes).toString("base64");

class Page {
  static async open({ answers = {}, holds = [] } = {}) {
    const page = await browser.newPage();
    const p = new Page(page);
    page.on("pageerror", (e) => p.errors.push(String(e)));
    // Two errors are the guards at work: the 404 for the path that climbs
    // out, and the policy blocking index.html's inline script.
    page.on("console", (m) => {
      const t = m.text();
      if (m.type() === "error" && !t.startsWith("Failed to load resource") && !t.startsWith("Executing inline script violates")) {
        p.errors.push(t);
      }
    });
    await page.addInitScript(installStub, { key: KEY, answers: { bootstrap: { value: BOOT }, ...answers }, holds });
    await page.addInitScript({ content: script });
    await page.goto(url);
    await p.waitCall("bootstrap");
    return p;
  }

  constructor(page) { this.page = page; this.errors = []; }

  calls() { return this.page.evaluate(() => window.__stub.calls); }
  async of(cmd) { return (await this.calls()).filter((c) => c.cmd === cmd); }
  async waitCall(cmd, count = 1) {
    await this.page.waitForFunction(([c, n]) => window.__stub.calls.filter((x) => x.cmd === c).length >= n,
      [cmd, count], { timeout: 10000 });
    return (await this.of(cmd))[count - 1];
  }
  fire(name, payload = null) {
    return this.page.evaluate(([n, p]) => window.__quivenly_dispatch(n, p), [name, JSON.stringify(payload)]);
  }
  quiven(event) { return this.fire("quiven", event); }
  release(cmd, outcome) { return this.page.evaluate(([c, o]) => window.__stub.release(c, o), [cmd, outcome]); }
  escape() { return this.page.evaluate(() => document.dispatchEvent(new Event("quivenly-escape"))); }
  dialogs() { return this.page.locator("#dialogs .dialog"); }

  // Opens a session from the quick-connect box; its tab is attached.
  async connect(address = "telnet://r1:2323") {
    const before = (await this.of("connect")).length;
    await this.page.fill("#quick", address);
    await this.page.press("#quick", "Enter");
    await this.waitCall("connect", before + 1);
    const id = `s${before + 1}`;
    await this.page.waitForFunction((i) => window.__stub.calls.some((c) => c.cmd === "replay" && c.args.id === i), id);
    return id;
  }

  async text(id) {
    await this.page.evaluate((i) => window.__quivenlyTerminals.settled(i), id);
    return this.page.evaluate((i) => window.__quivenlyTerminals.text(i), id);
  }

  // Every call kept the command contract and the page threw nothing.
  async close() {
    for (const c of await this.calls()) checkContract(c);
    assert.deepEqual(this.errors, []);
    await this.page.close();
  }
}

const keysOf = (o) => Object.keys(o).sort();

test("start: bootstrap first, splash_painted after the app's first paint, splash-release drops the splash", async () => {
  const note = "Could not register Ctrl+Alt+J (taken). On Wayland this is often blocked; use a desktop shortcut to run quivenly instead.";
  const p = await Page.open({ answers: { hotkey_note: { value: note } } });
  const painted = await p.waitCall("splash_painted");
  await p.waitCall("take_window_boot");
  const calls = await p.calls();
  assert.equal(calls[0].cmd, "bootstrap");
  assert.deepEqual(calls[0].args, {});
  assert.ok(painted.appShown, "splash_painted came before the app was shown");
  assert.ok(painted.painted >= 1, "splash_painted came before a frame with the app was painted");
  assert.equal(calls.filter((c) => c.cmd === "take_window_boot").length, 1);
  await p.page.waitForFunction((t) => document.getElementById("banner").textContent === t, note);
  // The splash stays until the program lets it go.
  assert.equal(await p.page.isVisible("#splash"), true);
  assert.equal(painted.splashHidden, false);
  await p.fire("splash-release");
  await p.page.waitForSelector("#splash", { state: "hidden" });
  // The guards the window keeps still hold here: no inline script ran.
  assert.equal(await p.page.evaluate(() => window.__quivenlyInlineRan), undefined);
  await p.close();
});

test("focus-quick puts the keyboard in the quick-connect box, away from a terminal", async () => {
  const p = await Page.open();
  await p.connect();
  await p.page.waitForFunction(() => document.activeElement?.closest(".term") !== null);
  await p.fire("focus-quick");
  await p.page.waitForFunction(() => document.activeElement?.id === "quick");
  await p.close();
});

test("quick connect, keys and size: connect with the parsed request, send_input and resize for the tab", async () => {
  const p = await Page.open();
  const id = await p.connect("admin@10.0.0.7:2222");
  const [connect] = await p.of("connect");
  const { cols, rows, ...request } = connect.args.request;
  assert.deepEqual(request, { protocol: "ssh", host: "10.0.0.7", port: 2222, username: "admin" });
  assert.ok(cols > 0 && rows > 0);
  await p.page.waitForFunction(() => document.activeElement?.closest(".term") !== null);
  await p.page.keyboard.type("show clock");
  await p.page.keyboard.press("Enter");
  await p.page.waitForFunction(() => window.__stub.calls.filter((c) => c.cmd === "send_input")
    .map((c) => c.args.data).join("").endsWith("\r"));
  const sent = await p.of("send_input");
  assert.equal(sent.map((c) => c.args.data).join(""), "show clock\r");
  assert.ok(sent.every((c) => c.args.id === id));
  const sizes = await p.of("resize");
  assert.ok(sizes.length >= 1 && sizes.every((c) => c.args.id === id && c.args.cols > 0 && c.args.rows > 0));
  await p.close();
});

test("1,000 data events give exactly their text in the terminal, split characters and escapes included", async () => {
  const p = await Page.open();
  const id = await p.connect();
  // Lines with a two-byte and a three-byte character and a colour escape,
  // cut into events at fixed byte offsets, so that some cuts fall inside a
  // character or an escape sequence.
  const lines = [];
  for (let i = 0; i < 400; i++) lines.push(`R${i} Gi0/${i % 48} up \u00e9t\u00e9 \u2192 \x1b[32mok\x1b[0m ${"x".repeat(i % 37)}`);
  const bytes = Buffer.from(lines.join("\r\n") + "\r\n", "utf8");
  const events = [];
  for (let i = 0; i < 1000; i++) {
    const part = bytes.subarray(Math.floor(i * bytes.length / 1000), Math.floor((i + 1) * bytes.length / 1000));
    events.push({ type: "data", id, b64: b64(part), seq: i + 1 });
  }
  assert.equal(events.length, 1000);
  await p.page.evaluate((evs) => { for (const e of evs) window.__quivenly_dispatch("quiven", JSON.stringify(e)); },
    events);
  const expected = lines.map((l) => l.replace(/\x1b\[\d*m/g, "")).join("\n");
  assert.equal(await p.text(id), expected);
  // Another session's output stays out of this tab.
  await p.quiven({ type: "data", id: "elsewhere", b64: b64(Buffer.from("stray\r\n")), seq: 1001 });
  assert.equal(await p.text(id), expected);
  await p.close();
});

// Attaching a tab asks `replay` for what the session already said; events
// that came meanwhile, and any later one at or before the replay's `seq`,
// are duplicates of it.
const chunk = (id, text, seq) => ({ type: "data", id, b64: b64(Buffer.from(text)), seq });
for (const how of ["connect", "new window", "page loaded again"]) {
  test(`re-attach (${how}): replay first, events at or before its seq dropped`, async () => {
    const info = { id: "w-1", title: "r1", logPath: "", logEnabled: false, protocol: "telnet", target: "r1:23",
      host: "r1", port: 23, notice: "", request: { protocol: "telnet", host: "r1", port: 23 } };
    const p = await Page.open({
      holds: ["replay"],
      answers: how === "new window" ? { take_window_boot: { value: { attach: info } } }
        : how === "page loaded again" ? { take_window_boot: { value: { sessions: [info] } } } : {},
    });
    let id = info.id;
    if (how === "connect") {
      await p.page.fill("#quick", "telnet://r1");
      await p.page.press("#quick", "Enter");
      id = "s1";
    }
    await p.page.waitForFunction((i) => window.__stub.calls.some((c) => c.cmd === "replay" && c.args.id === i), id);
    // While the replay is on its way: two it holds, one it does not.
    await p.quiven(chunk(id, "B", 2));
    await p.quiven(chunk(id, "A", 1));
    await p.quiven(chunk(id, "C", 3));
    await p.release("replay", { value: { b64: b64(Buffer.from("AB")), seq: 2 } });
    await p.page.waitForFunction((i) => window.__quivenlyTerminals?.text(i)?.includes("C"), id, { timeout: 10000 });
    assert.equal(await p.text(id), "ABC");
    // After it: a repeat, then new output.
    await p.quiven(chunk(id, "C", 3));
    await p.quiven(chunk(id, "B", 2));
    await p.quiven(chunk(id, "D", 4));
    assert.equal(await p.text(id), "ABCD");
    assert.equal((await p.of("replay")).length, 1);
    await p.close();
  });
}

const signIn = { type: "authPrompt", id: "p-auth", title: "Sign in to r1",
  prompts: [{ prompt: "Username:", secret: false }, { prompt: "Password:", secret: true }] };

test("authPrompt: fields by the prompts, secret ones as passwords, typed answers go only to answer_auth", async () => {
  const p = await Page.open();
  const id = await p.connect();
  await p.page.waitForFunction(() => document.activeElement?.closest(".term") !== null);
  await p.quiven(signIn);
  const d = p.page.locator(".dialog.auth");
  await d.waitFor();
  assert.deepEqual(await d.locator("input").evaluateAll((els) => els.map((e) => e.type)), ["text", "password"]);
  // The keyboard moves from the terminal to the first answer.
  await p.page.waitForFunction(() => document.activeElement?.closest(".dialog.auth") !== null);
  await p.page.keyboard.type("admin");
  await p.page.keyboard.press("Tab");
  await p.page.keyboard.type("s3cret!");
  await p.page.keyboard.press("Enter");
  const a = await p.waitCall("answer_auth");
  assert.deepEqual(keysOf(a.args), ["answers", "id"]);
  assert.deepEqual(a.args, { id: "p-auth", answers: ["admin", "s3cret!"] });
  await d.waitFor({ state: "detached" });
  // Back to the terminal, and the secret went nowhere else.
  await p.page.waitForFunction(() => document.activeElement?.closest(".term") !== null);
  const leaks = (await p.calls()).filter((c) => c.cmd !== "answer_auth" && JSON.stringify(c.args).includes("s3cret"));
  assert.deepEqual(leaks, []);
  assert.deepEqual((await p.of("send_input")).filter((c) => c.args.id === id), []);
  await p.close();
});

// Host keys: the choices each kind offers and what each sends back through
// the sign-in answers; a cancel (button or Escape) answers "cancel".
const hostKey = (kind) => ({ type: "hostKeyPrompt", id: `p-hk-${kind}`, kind, endpoint: "r1:22", keyType: "ssh-ed25519",
  sha256: "SHA256:q1w2e3r4t5y6u7i8o9p0", md5: "aa:bb:cc:dd", previous: kind === "changed" ? "SHA256:oldoldold" : "" });
const HOST_KEY_CASES = [
  { kind: "first", choice: "once" }, { kind: "first", choice: "trust" }, { kind: "first", choice: "cancel" },
  { kind: "first", choice: "escape", sent: "cancel" },
  { kind: "changed", choice: "replace" }, { kind: "changed", choice: "cancel" },
];
test("hostKeyPrompt: each choice answered once through answer_auth", async (t) => {
  for (const c of HOST_KEY_CASES) {
    await t.test(`${c.kind} → ${c.choice}`, async () => {
      const p = await Page.open();
      const e = hostKey(c.kind);
      await p.quiven(e);
      const d = p.page.locator(".dialog.hostkey");
      await d.waitFor();
      const text = await d.textContent();
      assert.ok(text.includes(e.sha256) && text.includes(e.endpoint) && text.includes(e.keyType));
      if (c.kind === "changed") assert.ok(text.includes(e.previous));
      const offered = await d.locator("button").evaluateAll((bs) => bs.map((b) => b.dataset.action));
      assert.deepEqual(offered, c.kind === "first" ? ["cancel", "once", "trust"] : ["cancel", "replace"]);
      if (c.choice === "escape") await p.escape(); else await d.locator(`button[data-action="${c.choice}"]`).click();
      const a = await p.waitCall("answer_auth");
      assert.deepEqual(a.args, { id: e.id, answers: [c.sent ?? c.choice] });
      await d.waitFor({ state: "detached" });
      await p.escape();
      assert.equal((await p.of("answer_auth")).length, 1);
      await p.close();
    });
  }
});

const agent = { type: "agentWritePrompt", id: "p-agent", sessionId: "s9", host: "core-1", vendor: "cisco_ios",
  command: "configure terminal" };
const AGENT_CASES = [
  { how: "allow", allow: true }, { how: "deny", allow: false }, { how: "escape", allow: false },
  { how: "agentWriteClosed", allow: null },
];
test("agentWritePrompt: answer_agent_write with allow, or nothing once agentWriteClosed took it down", async (t) => {
  for (const c of AGENT_CASES) {
    await t.test(c.how, async () => {
      const p = await Page.open();
      await p.quiven(agent);
      const d = p.page.locator(".dialog.agent");
      await d.waitFor();
      assert.ok((await d.textContent()).includes("configure terminal"));
      if (c.how === "escape") await p.escape();
      else if (c.how === "agentWriteClosed") await p.quiven({ type: "agentWriteClosed", id: agent.id });
      else await d.locator(`button[data-action="${c.how}"]`).click();
      await d.waitFor({ state: "detached" });
      if (c.allow === null) {
        // Closed from the other side: a later answer would only be refused.
        await p.page.waitForTimeout(100);
        assert.deepEqual(await p.of("answer_agent_write"), []);
      } else {
        const a = await p.waitCall("answer_agent_write");
        assert.deepEqual(a.args, { id: agent.id, allow: c.allow });
      }
      await p.close();
    });
  }
});

test("agentWritePrompt: Deny has the focus, Enter and Space deny, the session's tab comes forward", async (t) => {
  for (const key of ["Enter", " "]) {
    await t.test(JSON.stringify(key), async () => {
      const p = await Page.open();
      const first = await p.connect("telnet://core-1:2323");
      await p.connect("telnet://edge-2:23");
      await p.quiven({ ...agent, sessionId: first, command: "interface Gi0/1\r\nshutdown\r\n" });
      const d = p.page.locator(".dialog.agent");
      await d.waitFor();
      await p.page.waitForFunction(() => document.activeElement?.dataset?.action === "deny");
      const text = await d.textContent();
      assert.ok(text.includes("Session: core-1:2323") && text.includes("Device: core-1:2323 (Telnet, cisco_ios)"), text);
      assert.equal(await d.locator("pre.block").textContent(), "interface Gi0/1\nshutdown");
      assert.equal(await p.page.locator(".tab.active").textContent(), "core-1:2323×");
      await p.page.keyboard.press(key);
      const a = await p.waitCall("answer_agent_write");
      assert.deepEqual(a.args, { id: agent.id, allow: false });
      // Nor did the key reach the session behind it.
      await p.page.waitForTimeout(100);
      assert.deepEqual(await p.of("send_input"), []);
      await p.close();
    });
  }
});

test("a session that ends says why; Reconnect now and Cancel show only while a reconnect is pending", async () => {
  const p = await Page.open();
  const id = await p.connect("telnet://r1:2323");
  const status = p.page.locator(".term:not([hidden]) .link-status");
  await p.quiven({ type: "link", id, phase: "reconnecting", attempt: 1, maxAttempts: 3, message: "Link lost; reconnecting (1 of 3)." });
  await status.waitFor();
  assert.deepEqual(await status.locator("button").allTextContents(), ["Reconnect now", "Cancel"]);
  await p.quiven({ type: "link", id, phase: "gaveUp", attempt: 3, maxAttempts: 3, message: "Gave up after 3 attempts." });
  await status.waitFor({ state: "hidden" });
  await p.quiven({ type: "ended", id, message: "The device closed the connection.", kind: "other", userInitiated: false,
    cleanClose: true, request: { protocol: "telnet", host: "r1", port: 2323 } });
  await p.page.waitForFunction((i) => window.__quivenlyTerminals?.text(i)?.includes("Press Enter"), id);
  assert.ok((await p.text(id)).includes("[The device closed the connection. Press Enter to reconnect.]"));
  assert.equal(await status.isVisible(), false);
  // Enter in the ended tab connects again with the same profile, in the same tab.
  await p.page.keyboard.press("Enter");
  const again = await p.waitCall("connect", 2);
  assert.deepEqual({ ...again.args.request, cols: undefined, rows: undefined },
    { protocol: "telnet", host: "r1", port: 2323, cols: undefined, rows: undefined });
  assert.equal(await p.page.locator(".tab").count(), 1);
  assert.deepEqual(await p.of("send_input"), []);
  await p.close();
});

test("a further window's close asks about that window's sessions", async () => {
  const info = { id: "w-1", title: "r1", logPath: "", logEnabled: false, protocol: "telnet", target: "r1:23",
    host: "r1", port: 23, notice: "", request: { protocol: "telnet", host: "r1", port: 23 } };
  const p = await Page.open({ answers: { take_window_boot: { value: { attach: info, window: "w0" } } } });
  await p.page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === "replay"));
  await p.fire("quivenly-close-request");
  const d = p.page.locator(".dialog.close-window");
  await d.waitFor();
  assert.equal(await d.locator("h2").textContent(), "Close this window?");
  assert.ok((await d.textContent()).includes("1 session is open in this window; closing ends it."));
  await p.close();
});

test("host key: words wrap whole, each fingerprint named once", async () => {
  const p = await Page.open();
  await p.quiven({ ...hostKey("first"), sha256: "SHA256:" + "q1w2e3r4t5".repeat(6), md5: "MD5:aa:bb:cc:dd" });
  const d = p.page.locator(".dialog.hostkey");
  await d.waitFor();
  const text = await d.textContent();
  assert.equal(text.split("SHA256:").length, 2, text);
  assert.equal(text.split("MD5:").length, 2, text);
  // Every word of every sentence sits on one line.
  const broken = await p.page.evaluate(() => {
    const out = [];
    for (const el of document.querySelectorAll(".dialog.hostkey p")) {
      const node = el.firstChild;
      if (!node) continue;
      const t = node.textContent;
      for (const m of t.matchAll(/[A-Za-z]{4,}/g)) {
        const r = document.createRange();
        r.setStart(node, m.index);
        r.setEnd(node, m.index + m[0].length);
        if (r.getClientRects().length > 1) out.push(m[0]);
      }
    }
    return out;
  });
  assert.deepEqual(broken, []);
  await p.close();
});

test("serial quick connect opens at 9600 whatever the speed list starts with", async () => {
  const p = await Page.open({ answers: { bootstrap: { value: { ...BOOT, baudRates: [1200, 2400, 9600, 115200] } } } });
  await p.page.fill("#quick", "/dev/ttyUSB0");
  await p.page.press("#quick", "Enter");
  const c = await p.waitCall("connect");
  assert.equal(c.args.request.baud, 9600);
  await p.close();
});

test("logging on names the log file the program opened", async () => {
  const p = await Page.open({ answers: { set_logging: { value: { enabled: true, path: "/tmp/qv-logs/r1-2026.log" } } } });
  const id = await p.connect("telnet://r1:2323");
  await p.page.waitForFunction(() => document.activeElement?.closest(".term") !== null);
  await p.page.keyboard.press("Control+Shift+G");
  await p.page.waitForFunction((i) => window.__quivenlyTerminals?.text(i)?.includes("Logging on"), id);
  assert.ok((await p.text(id)).includes("[Logging on: /tmp/qv-logs/r1-2026.log]"));
  await p.close();
});

test("saved sessions: the tab shows the name, an edit saves without connecting, a folder comes from the page's dialog", async () => {
  const saved = { id: "x1", name: "core r1", request: { protocol: "telnet", host: "r1", port: 2323 } };
  const p = await Page.open({ answers: { bootstrap: { value: { ...BOOT, sessions: { folders: [], sessions: [saved] } } } } });
  p.page.on("dialog", (d) => { p.errors.push(`a browser dialog: ${d.message()}`); void d.dismiss(); });
  await p.page.dblclick("#saved li.saved");
  await p.waitCall("connect");
  await p.page.locator(".tab .name", { hasText: "core r1" }).waitFor();
  assert.equal(await p.page.locator(".tab").getAttribute("title"), "r1:2323");
  // Edit, change the port, Save: the tree is saved and nothing connects.
  await p.page.click("#saved li.saved button[title=Edit]");
  const d = p.page.locator(".dialog.connect");
  await d.waitFor();
  await d.locator("input[name=port]").fill("2424");
  await d.locator("button[data-action=save]").click();
  const put = await p.waitCall("save_sessions");
  assert.equal(put.args.tree.sessions[0].request.port, 2424);
  assert.equal((await p.of("connect")).length, 1);
  // "+ Folder" asks in the page.
  await p.page.click("#saved button[data-action=add-folder]");
  const f = p.page.locator(".dialog.folder");
  await f.waitFor();
  await f.locator("input[name=name]").fill("Core");
  await f.locator("input[name=name]").press("Enter");
  const second = await p.waitCall("save_sessions", 2);
  assert.deepEqual(second.args.tree.folders.map((x) => x.name), ["Core"]);
  await p.close();
});

test("recents: a list changed elsewhere waits while the pointer is over it", async () => {
  const a = { protocol: "telnet", host: "a", port: 23 }, b = { protocol: "telnet", host: "b", port: 23 };
  const p = await Page.open({ answers: withSettings({ ...SETTINGS, recents: [a, b] }) });
  await p.page.hover("#recents li.recent >> nth=1");
  // The program reorders the list (b connected): nothing moves under the pointer.
  await p.page.evaluate((bootText) => window.__stub.answer("bootstrap", { value: JSON.parse(bootText) }),
    JSON.stringify({ ...BOOT, settings: { ...SETTINGS, recents: [b, a] } }));
  await p.quiven({ type: "settingsChanged" });
  await p.waitCall("bootstrap", 2);
  await p.page.waitForTimeout(150);
  const names = () => p.page.locator("#recents li.recent .name").allTextContents();
  assert.deepEqual(await names(), ["a:23", "b:23"]);
  await p.page.mouse.move(900, 700);
  await p.page.waitForFunction(() => document.querySelector("#recents li.recent .name")?.textContent === "b:23");
  assert.deepEqual(await names(), ["b:23", "a:23"]);
  await p.close();
});

test("a failed connect stays on show with Try again; the sign-in question names the host", async () => {
  const failed = { value: { ok: false, session: null, failure: { message: "Permission denied (password).", kind: "auth" } } };
  const p = await Page.open({ answers: { connect: failed }, holds: ["connect"] });
  await p.page.fill("#quick", "admin@10.0.0.7:2222");
  await p.page.press("#quick", "Enter");
  await p.waitCall("connect");
  await p.quiven({ type: "authPrompt", id: "p-pw", title: "", prompts: [{ prompt: "Password:", secret: true }] });
  const auth = p.page.locator(".dialog.auth");
  await auth.waitFor();
  assert.equal(await auth.locator("h2").textContent(), "Sign in to 10.0.0.7:2222");
  await auth.locator("input").fill("wrong");
  await auth.locator("input").press("Enter");
  await p.waitCall("answer_auth");
  await p.release("connect");
  const banner = p.page.locator("#banner");
  await p.page.waitForFunction(() => document.getElementById("banner")?.textContent?.includes("Permission denied"));
  assert.equal(await banner.getAttribute("data-sticky"), "yes");
  // Try again connects with the same request.
  await p.page.evaluate(() => window.__stub.answer("connect", undefined));
  await banner.locator("button.banner-action", { hasText: "Try again" }).click();
  const again = await p.waitCall("connect", 2);
  assert.equal(again.args.request.host, "10.0.0.7");
  assert.equal(again.args.request.username, "admin");
  await p.close();
});

test("tools: opening the panel and a tool's rows leave the terminal's size alone; the scan form fits", async () => {
  const p = await Page.open({ answers: { ping_host: { value: { host: "10.0.0.1", reachable: true, transmitted: 4,
    received: 4, avgMs: 1, summary: "4 of 4 replies" } } } });
  const id = await p.connect("telnet://r1:2323");
  await p.page.waitForTimeout(300);
  const sizes = async () => (await p.of("resize")).length;
  const before = await sizes();
  await p.page.keyboard.press("Control+Shift+T");
  await p.page.locator("#tools").waitFor();
  await p.page.fill("#tools input[name=host]", "10.0.0.1");
  await p.page.press("#tools input[name=host]", "Enter");
  await p.waitCall("ping_host");
  for (let i = 0; i < 30; i++) await p.quiven({ type: "toolRow", kind: "ping", text: `64 bytes from 10.0.0.1: seq=${i}` });
  await p.page.waitForTimeout(300);
  assert.equal(await sizes(), before, "the terminal was resized");
  // The scan form: the ports hint is whole and Stop sits beside Run.
  await p.page.selectOption("#tools select[name=kind]", "scan");
  const fit = await p.page.evaluate(() => {
    const i = document.querySelector("#tools input[name=ports]");
    const cs = getComputedStyle(i);
    const ctx = document.createElement("canvas").getContext("2d");
    ctx.font = `${cs.fontSize} ${cs.fontFamily}`;
    const room = i.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
    const panel = document.getElementById("tools").getBoundingClientRect();
    const run = document.querySelector("#tools button.primary").getBoundingClientRect();
    const stop = document.querySelector("#tools button[data-action=stop]").getBoundingClientRect();
    return { hint: ctx.measureText(i.placeholder).width <= room, sameRow: run.top === stop.top,
      inside: stop.right <= panel.right };
  });
  assert.deepEqual(fit, { hint: true, sameRow: true, inside: true });
  void id;
  await p.close();
});

test("key generation: a blank path is the default file, the public key has a Copy button", async () => {
  const pub = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIK1q2w3e4r5t6y7u8i9o0p quivenly";
  const p = await Page.open({ answers: { generate_ssh_key: { value: { path: "/root/.ssh/id_ed25519", publicKey: pub } } } });
  await p.page.click("#new-key");
  const d = p.page.locator(".dialog.keygen");
  await d.waitFor();
  await d.locator("button.primary").click();
  const made = await p.waitCall("generate_ssh_key");
  assert.deepEqual(made.args, { path: "", passphrase: "", keyType: "ed25519" });
  const done = p.page.locator(".dialog.keygen-done");
  await done.waitFor();
  assert.equal(await done.locator("pre.block").textContent(), pub);
  await done.locator("button[data-action=copy]").click();
  const copied = await p.waitCall("plugin:clipboard-manager|write_text");
  assert.deepEqual(copied.args, { text: pub });
  assert.equal(await done.count(), 1);
  await p.close();
});

test("Escape closes the top dialog only, one per press", async () => {
  const p = await Page.open();
  await p.quiven(signIn);
  await p.page.locator(".dialog.auth").waitFor();
  await p.quiven(hostKey("first"));
  await p.page.locator(".dialog.hostkey").waitFor();
  await p.escape();
  const first = await p.waitCall("answer_auth");
  assert.deepEqual(first.args, { id: "p-hk-first", answers: ["cancel"] });
  assert.equal(await p.dialogs().count(), 1);
  assert.equal(await p.page.locator(".dialog.auth").count(), 1);
  await p.escape();
  // A cancelled sign-in answers with no answers, so the session stops waiting.
  const second = await p.waitCall("answer_auth", 2);
  assert.deepEqual(second.args, { id: "p-auth", answers: [] });
  assert.equal(await p.dialogs().count(), 0);
  await p.close();
});

// The close flow, from "quivenly-close-request" to the window's own close.
const CLOSE_CASES = [
  { sessions: 0, answer: null, closes: true },
  { sessions: 1, answer: "cancel", closes: false },
  { sessions: 1, answer: "escape", closes: false },
  { sessions: 2, answer: "close", closes: true },
];
test("close request: confirm while sessions are open, then permit_window_close and the window's close", async (t) => {
  for (const c of CLOSE_CASES) {
    await t.test(`${c.sessions} open, ${c.answer ?? "no question"}`, async () => {
      const p = await Page.open();
      for (let i = 0; i < c.sessions; i++) await p.connect(`telnet://r${i}`);
      const mark = (await p.calls()).length;
      await p.fire("quivenly-close-request");
      const d = p.page.locator(".dialog.close");
      if (c.answer) {
        await d.waitFor();
        assert.ok((await d.textContent()).includes(`${c.sessions} session${c.sessions === 1 ? " is" : "s are"} open`));
        if (c.answer === "escape") await p.escape(); else await d.locator(`button[data-action="${c.answer}"]`).click();
        await d.waitFor({ state: "detached" });
      }
      if (c.closes) await p.waitCall("plugin:window|close");
      else await p.page.waitForTimeout(150);
      const after = (await p.calls()).slice(mark).map((x) => x.cmd).filter((x) => x !== "frontend_log");
      assert.deepEqual(after, c.closes ? ["permit_window_close", "plugin:window|close"] : []);
      assert.equal(await d.count(), 0);
      await p.close();
    });
  }
});

test("a second close request while the question is open asks once", async () => {
  const p = await Page.open();
  await p.connect();
  await p.fire("quivenly-close-request");
  await p.page.locator(".dialog.close").waitFor();
  await p.fire("quivenly-close-request");
  await p.page.waitForTimeout(100);
  assert.equal(await p.page.locator(".dialog.close").count(), 1);
  await p.page.locator('.dialog.close button[data-action="close"]').click();
  await p.waitCall("plugin:window|close");
  assert.equal((await p.of("permit_window_close")).length, 1);
  await p.close();
});

// A stored record as the program sends it, hidden and unknown keys included.
const SETTINGS = {
  schemaVersion: 1, theme: "dark", logDir: "/home/u/Documents/Quivenly/Logs", logEnabledDefault: true,
  logTimestamps: false, fontFamily: "Consolas, \"Cascadia Mono\", \"DejaVu Sans Mono\", \"Liberation Mono\", monospace",
  fontSizePt: 12, foreground: "#00FF00", background: "#000000", cursor: "#00FF00", cursorBlink: true,
  blankHintSeconds: 4, sidebarWidth: 260,
  highlightRules: [{ pattern: "error|fail|fatal|crit", color: "#e23d3d", label: "Errors" },
    { pattern: "warn", color: "#c48a12", label: "Warnings" }],
  recents: [{ protocol: "telnet", host: "r1", port: 23 }], autoPingOnFailure: false, autoTraceOnFailure: false,
  hotkeyEnabled: true, hotkey: "", startAtLogin: false, minimizeToTray: false, apiEnabled: false, apiToken: "",
  apiPort: 47321, scanNoticeAccepted: true, welcomeDone: true, probeSessions: false, openLiveWireshark: false,
  zoom: 1, keepaliveDefault: false, keepaliveIntervalS: 60, keepaliveMode: "", keepalivePayload: "",
  linkKeepaliveIntervalS: 15, linkKeepaliveMax: 3, autoReconnect: true, autoReconnectMax: 8,
  terminalType: "xterm-256color", legacySsh: false, importPromptSeen: false, agentWriteHosts: ["lab-r1"],
  zNewer: { kept: true },
};
const withSettings = (settings) => ({ bootstrap: { value: { ...BOOT, settings } } });

test("settings: changes across sections saved in the whole record, a broken pattern refused first", async () => {
  const p = await Page.open({ answers: withSettings(SETTINGS) });
  await p.page.click("#open-settings");
  const d = p.page.locator(".dialog.settings");
  await d.waitFor();
  // The long form opens at its top, on its first field, not at its button.
  await p.page.waitForFunction(() => document.activeElement?.getAttribute("name") === "theme");
  await d.locator("select[name=theme]").selectOption("light");
  await d.locator("input[name=fontSizePt]").fill("14");
  await d.locator("input[name=background]").fill("#101820");
  await d.locator("input[name=legacySsh]").check();
  await d.locator("input[name=keepaliveIntervalS]").fill("90");
  await d.locator("input[name=apiPort]").fill("8080");
  await d.locator("textarea[name=agentWriteHosts]").fill("lab-r1\ncore-2");
  await d.locator("button[data-action=add-rule]").click();
  const rule = d.locator(".rule").last();
  await rule.locator("input[name$=pattern]").fill("down(");
  await rule.locator("input[name$=label]").fill("Down");
  await d.locator("button.primary").click();
  await p.page.waitForFunction(() => /highlight rule 3, down\(, is not a valid regular expression/
    .test(document.querySelector(".dialog.settings .error")?.textContent ?? ""));
  assert.deepEqual(await p.of("save_settings"), []);
  await rule.locator("input[name$=pattern]").fill("down|flap");
  await d.locator("button.primary").click();
  const saved = await p.waitCall("save_settings");
  assert.deepEqual(saved.args, { regenerateToken: false, settings: { ...SETTINGS, theme: "light", fontSizePt: 14,
    background: "#101820", legacySsh: true, keepaliveIntervalS: 90, apiPort: 8080, agentWriteHosts: ["lab-r1", "core-2"],
    highlightRules: [...SETTINGS.highlightRules, { pattern: "down|flap", color: "#e5c07b", label: "Down" }] } });
  assert.deepEqual(Object.keys(saved.args.settings), Object.keys(SETTINGS));
  await p.page.waitForFunction(() => document.documentElement.dataset.theme === "light");
  // A new token only when asked for, and then a random one.
  await p.page.click("#open-settings");
  await d.locator("select[name=newToken]").selectOption("new");
  await d.locator("button.primary").click();
  const again = await p.waitCall("save_settings", 2);
  assert.equal(again.args.regenerateToken, true);
  assert.match(again.args.settings.apiToken, /^[0-9a-f]{64}$/);
  await p.close();
});

test("settings: the current API token shows only when asked and its Copy puts it on the clipboard", async () => {
  const token = "ab12".repeat(16);
  const p = await Page.open({ answers: withSettings({ ...SETTINGS, apiToken: token }) });
  await p.page.click("#open-settings");
  const d = p.page.locator(".dialog.settings");
  await d.waitFor();
  const box = d.locator("input.token");
  assert.equal(await box.getAttribute("type"), "password");
  assert.equal(await box.inputValue(), token);
  await d.locator("button[data-action=show-token]").click();
  assert.equal(await box.getAttribute("type"), "text");
  await d.locator("button[data-action=copy-token]").click();
  const copied = await p.waitCall("plugin:clipboard-manager|write_text");
  assert.deepEqual(copied.args, { text: token });
  // The shown token never goes back as a setting of its own.
  await d.locator("button.primary").click();
  const saved = await p.waitCall("save_settings");
  assert.equal(saved.args.settings.apiToken, token);
  assert.deepEqual(Object.keys(saved.args.settings).sort(), Object.keys({ ...SETTINGS, apiToken: token }).sort());
  await p.close();
});

test("settings: a settingsChanged event restyles an open terminal; a profile's own look wins", async () => {
  // One tab from the quick box, one moved in from another window with a
  // profile that sets its own background and size.
  const own = { id: "w-1", title: "r9", logPath: "", logEnabled: false, protocol: "telnet", target: "r9:23", host: "r9",
    port: 23, notice: "", request: { protocol: "telnet", host: "r9", port: 23, background: "#330000", fontSizePt: 9,
      fontFamily: "", foreground: "", cursor: "" } };
  const p = await Page.open({ answers: { ...withSettings(SETTINGS), take_window_boot: { value: { attach: own } } } });
  await p.page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === "replay" && c.args.id === "w-1"));
  const id = await p.connect();
  const look = (i = id) => p.page.evaluate((x) => window.__quivenlyTerminals.look(x), i);
  assert.deepEqual(await look(), { fontFamily: SETTINGS.fontFamily, fontSize: 16, cursorBlink: true,
    foreground: "#00FF00", background: "#000000", cursor: "#00FF00" });
  await p.page.evaluate((s) => window.__stub.answer("bootstrap", { value: s }),
    { ...BOOT, settings: { ...SETTINGS, background: "#202830", fontFamily: "monospace", fontSizePt: 15, zoom: 1.2 } });
  await p.quiven({ type: "settingsChanged" });
  await p.page.waitForFunction((i) => window.__quivenlyTerminals.look(i).background === "#202830", id);
  assert.deepEqual(await look(), { fontFamily: "monospace", fontSize: 24, cursorBlink: true,
    foreground: "#00FF00", background: "#202830", cursor: "#00FF00" });
  assert.deepEqual(await look("w-1"), { fontFamily: "monospace", fontSize: 14, cursorBlink: true,
    foreground: "#00FF00", background: "#330000", cursor: "#00FF00" });
  await p.close();
});

test("highlights: a rule colours matching text after a data event, the text itself unchanged", async () => {
  const p = await Page.open({ answers: withSettings(SETTINGS) });
  const id = await p.connect();
  const text = "Gi0/1 up\r\n%LINK-3: Interface Gi0/2 FAILED, warning\r\nr1#";
  await p.quiven(chunk(id, text, 1));
  assert.equal(await p.text(id), text.replace(/\r/g, ""));
  await p.page.waitForFunction((i) => window.__quivenlyTerminals.highlights(i).length >= 2, id);
  assert.deepEqual(await p.page.evaluate((i) => window.__quivenlyTerminals.highlights(i), id),
    [{ text: "FAIL", color: "#e23d3d" }, { text: "warn", color: "#c48a12" }]);
  // The decorations reach the screen too, with the next frame.
  await p.page.waitForFunction(() => document.querySelectorAll(".xterm-decoration").length >= 2);
  // A flood is looked at once it pauses: its last screen is coloured.
  const flood = Array.from({ length: 3000 }, (_, i) => `line ${i} crit`).join("\r\n") + "\r\nr1#";
  await p.quiven(chunk(id, flood, 2));
  await p.page.waitForFunction((i) => window.__quivenlyTerminals.highlights(i).some((h) => h.text === "crit"), id);
  // About a screenful, not all 3,000 lines.
  const marks = await p.page.evaluate((i) => window.__quivenlyTerminals.highlights(i), id);
  assert.ok(marks.length >= 10 && marks.length <= 200, `${marks.length} marks`);
  assert.ok(marks.every((m) => m.text === "crit"));
  await p.close();
});

test("sidebar: the stored width applies, a drag of its edge saves the new one and nothing else", async () => {
  const p = await Page.open({ answers: withSettings(SETTINGS) });
  await p.fire("splash-release");
  const edge = await p.page.locator("#tree-edge").boundingBox();
  const width = () => p.page.evaluate(() => getComputedStyle(document.getElementById("tree")).width);
  assert.equal(await width(), "260px");
  await p.page.mouse.move(edge.x + 2, edge.y + 50);
  await p.page.mouse.down();
  await p.page.mouse.move(edge.x + 60, edge.y + 50, { steps: 3 });
  await p.page.mouse.move(edge.x + 102, edge.y + 50, { steps: 3 });
  await p.page.mouse.up();
  const saved = await p.waitCall("save_settings");
  assert.deepEqual(saved.args, { regenerateToken: false, settings: { ...SETTINGS, sidebarWidth: 360 } });
  assert.equal(await width(), "360px");
  await p.close();
});
