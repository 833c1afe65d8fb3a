// The page's start: the bridge, `bootstrap` first, the splash until the
// program releases it, then the connect box, the tabs and the session tree.
import "@xterm/xterm/css/xterm.css";
import { Bridge, errorText } from "./bridge";
import { askCaptureNic, askForNic, problemText, savedText } from "./capture";
import { closeTop, dialogOpen, installKeyGuard, onDialogOpen, onEscapeClose, showDialog, windowEscape } from "./dialogs";
import { closeMenu, showMenu } from "./menu";
import { connectForm, type NicLookup } from "./connect_form";
import { askAgentWrite, askHostKey, askSignIn, closeAgentWrite } from "./prompts";
import { keygenDialog, transferDialog } from "./files";
import { askPaste, progressText, runPaste } from "./paste";
import { parseQuick } from "./quick";
import { RecentsView, recentsOf } from "./recents";
import { SessionTab } from "./session_tab";
import { SessionTreeView } from "./session_tree";
import { runSelfChecks } from "./selfcheck";
import { settingsForm } from "./settings_form";
import { ToolsPanel } from "./tools";
import { exposeTerminals } from "./test_hooks";
import { clampSidebar, compileRules, sidebarWidthOf, zoomOf, type Rule } from "./look";
import type { Bootstrap, ConnectRequest, RuntimeEvent, SessionInfo, Settings } from "./records";

const $ = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;

class App {
  private tabs: SessionTab[] = [];
  private active: SessionTab | null = null;
  private tree!: SessionTreeView;
  private recents!: RecentsView;
  private tools!: ToolsPanel;
  private rules: Rule[] = [];
  private askingClose = false;

  constructor(private readonly bridge: Bridge, private readonly boot: Bootstrap) {}

  start() {
    onDialogOpen((kind) => void this.bridge.log(`page dialog ${kind}`).catch(() => undefined));
    this.applySettings(this.boot.settings ?? {});
    this.recents = new RecentsView(this.bridge, $("recents"), recentsOf(this.boot.settings), {
      open: (r) => void this.open(r),
      notice: (t) => this.banner(t),
      changed: (settings) => this.applySettings(settings),
    });
    this.tools = new ToolsPanel(this.bridge, $("tools"), this.boot.capture);
    this.tree = new SessionTreeView(this.bridge, $("saved"), this.boot.sessions, {
      open: (saved) => void this.open(saved.request, undefined, saved.name),
      edit: (saved) => void this.editSaved(saved.id, saved.name, saved.request),
      notice: (t) => this.banner(t),
    });
    const quick = $<HTMLInputElement>("quick");
    quick.addEventListener("keydown", (e) => {
      if (e.key !== "Enter") return;
      e.preventDefault();
      // A serial line opens at the profile's default speed, as the connect
      // form does; the speed list's first entry is only its lowest.
      const parsed = parseQuick(quick.value);
      if (!parsed.ok) { this.banner(parsed.message); return; }
      quick.value = "";
      void this.open(parsed.request);
    });
    $("new-conn").addEventListener("click", () => void this.newConnection());
    $("toggle-tree").addEventListener("click", () => this.toggleTree());
    this.sidebarDrag();
    $("new-key").addEventListener("click", () => void keygenDialog(this.bridge).then((t) => { if (t) this.banner(t); }));
    $("toggle-tools").addEventListener("click", () => this.toggleTools());
    $("open-settings").addEventListener("click", () => void this.editSettings());
    document.addEventListener("keydown", (e) => this.key(e), true);
    document.addEventListener("contextmenu", (e) => this.menu(e));
    window.addEventListener("resize", () => this.active?.refit());
    this.bridge.on("quiven", (e) => this.event(e));
    this.bridge.on("focus-quick", () => { void this.bridge.log("page focus-quick"); this.focusQuick(); });
    this.bridge.on("quivenly-close-request", () => void this.closeRequest());
    // A session the page before this one asked for and never heard back of.
    this.bridge.on("quivenly-attach", (info) => {
      if (!info || typeof info.id !== "string" || this.tab(info.id)) return;
      this.addTab(info);
      void this.bridge.log("page tab attached").catch(() => undefined);
    });
    installKeyGuard();
    onEscapeClose(() => closeMenu());
    document.addEventListener("quivenly-escape", () => {
      void this.bridge.log("page escape");
      windowEscape(() => {
        if (closeTop() || closeMenu() || this.active?.closeSearch()) return true;
        this.active?.term.focus();
        return false;
      });
    });
    this.updateEmpty();
    this.focusQuick();
    exposeTerminals((id) => this.tab(id)?.term, (id) => this.tab(id)?.highlights.shown() ?? null);
  }

  // The page's theme and zoom and every tab's look follow the saved settings;
  // the rules are compiled again only when they changed.
  private applySettings(settings: Settings) {
    const before = JSON.stringify(this.boot.settings?.highlightRules);
    const first = !this.started;
    this.started = true;
    this.boot.settings = settings;
    if (first || JSON.stringify(settings.highlightRules) !== before) this.rules = compileRules(settings.highlightRules);
    const root = document.documentElement;
    root.dataset.theme = settings.theme === "light" ? "light" : "dark";
    root.style.setProperty("--zoom", String(zoomOf(settings)));
    const w = sidebarWidthOf(settings);
    if (w) $("tree").style.width = `${w}px`;
    for (const t of this.tabs) t.applySettings(settings, this.rules);
  }

  // Dragging the sidebar's edge sets its width; the record is saved whole
  // once the drag ends, with only that width changed.
  private sidebarDrag() {
    const edge = $("tree-edge"), tree = $("tree");
    edge.addEventListener("pointerdown", (down) => {
      down.preventDefault();
      edge.setPointerCapture(down.pointerId);
      edge.classList.add("dragging");
      // The sidebar is zoomed with the page: a pointer's move is zoom times
      // its width's.
      const start = parseFloat(getComputedStyle(tree).width), zoom = zoomOf(this.boot.settings ?? {});
      let width = start;
      const move = (e: PointerEvent) => {
        width = clampSidebar(start + (e.clientX - down.clientX) / zoom);
        tree.style.width = `${width}px`;
        this.active?.refit();
      };
      let ended = false;
      const up = () => {
        if (ended) return;
        ended = true;
        edge.removeEventListener("pointermove", move);
        edge.classList.remove("dragging");
        const settings = { ...(this.boot.settings ?? {}), sidebarWidth: width };
        if (Math.abs(width - start) < 1) return;
        this.bridge.saveSettings(settings, false).then(() => this.applySettings(settings),
          (e) => this.banner(`The sidebar's width was not saved: ${errorText(e)}`));
      };
      edge.addEventListener("pointermove", move);
      edge.addEventListener("pointerup", up, { once: true });
      edge.addEventListener("pointercancel", up, { once: true });
    });
  }
  private started = false;

  private focusQuick() {
    const q = $<HTMLInputElement>("quick");
    q.focus();
    q.select();
  }

  // A sticky banner stays until it is clicked or the next one replaces it;
  // an action adds its button (a failed connect's "Try again").
  banner(text: string, sticky = false, action?: { label: string; run: () => void }) {
    const b = $("banner");
    b.textContent = text;
    b.hidden = !text;
    b.dataset.sticky = sticky ? "yes" : "";
    b.title = sticky ? "Click to hide" : "";
    b.onclick = sticky ? () => { b.hidden = true; } : null;
    if (action && text) {
      const button = document.createElement("button");
      button.className = "banner-action";
      button.textContent = action.label;
      button.addEventListener("click", (e) => { e.stopPropagation(); b.hidden = true; action.run(); });
      b.append(" ", button);
    }
    clearTimeout(Number(b.dataset.timer));
    if (text && !sticky) b.dataset.timer = String(setTimeout(() => { b.hidden = true; }, 8000));
  }

  private toggleTools() {
    const el = $("tools");
    el.hidden = !el.hidden;
    if (!el.hidden) this.tools.focus(); else this.active?.term.focus();
  }

  // The page's own right-click menu: a terminal's Copy, Paste, Select all,
  // Clear and Find; a text box's Copy, Paste and Select all.
  private menu(e: MouseEvent) {
    e.preventDefault();
    const log = (kind: string) => void this.bridge.log(`page dialog ${kind}`).catch(() => undefined);
    const target = e.target as HTMLElement | null;
    if (dialogOpen() && !target?.closest("#dialogs")) return;
    const box = target?.closest("input, textarea") as HTMLInputElement | HTMLTextAreaElement | null;
    if (box && !target?.closest(".xterm")) {
      const picked = () => box.value.substring(box.selectionStart ?? 0, box.selectionEnd ?? 0);
      showMenu(e.clientX, e.clientY, [
        { label: "Copy", disabled: !picked(), run: () => void this.copy(picked()) },
        { label: "Paste", run: () => void this.bridge.clipboardRead().then((t) => {
          box.focus();
          box.setRangeText(t, box.selectionStart ?? box.value.length, box.selectionEnd ?? box.value.length, "end");
        }, (x) => this.banner(errorText(x))) },
        { label: "Select all", run: () => { box.focus(); box.select(); } },
      ], log);
      return;
    }
    const tab = this.active;
    if (!tab || !target?.closest("#terms") || target.closest("#tools")) return;
    showMenu(e.clientX, e.clientY, [
      { label: "Copy", hint: "Ctrl+Shift+C", disabled: !tab.term.hasSelection(), run: () => void this.copy(tab.term.getSelection()) },
      { label: "Paste", hint: "Ctrl+Shift+V", disabled: tab.state !== "open", run: () => void this.pasteClipboard(tab) },
      { label: "Select all", run: () => { tab.term.selectAll(); tab.term.focus(); } },
      { label: "Clear", run: () => { tab.term.clear(); tab.term.focus(); } },
      { label: "Find", hint: "Ctrl+Shift+F", run: () => tab.openSearch() },
    ], log);
  }

  private async copy(text: string) {
    if (!text) return;
    try {
      await this.bridge.clipboardWrite(text);
    } catch (e) {
      this.banner(`Nothing was copied: ${errorText(e)}`);
    }
    this.active?.term.focus();
  }

  // The clipboard into the session: one line goes as typing; more lines go
  // through the paste dialog, as Ctrl+Shift+V does, so a safe paste checks them.
  private async pasteClipboard(tab: SessionTab) {
    let text: string;
    try {
      text = await this.bridge.clipboardRead();
    } catch (e) {
      this.banner(errorText(e));
      return;
    }
    this.pasteText(tab, text);
  }

  pasteText(tab: SessionTab, text: string) {
    if (tab.state !== "open" || !text) return;
    if (!/[\r\n]/.test(text)) { tab.typeText(text); tab.term.focus(); return; }
    void this.paste(tab, text.replace(/\r\n?/g, "\n"));
  }

  // The paste dialog, then the paste with its pauses; the tab shows progress.
  private async paste(tab: SessionTab, initial = "") {
    if (tab.state !== "open") return;
    // The clipboard is pasted into the dialog's text box with Ctrl+V, so the
    // page never asks for clipboard access.
    const call = await askPaste(initial);
    if (!call || !call.ok) { tab.term.focus(); return; }
    tab.pasting = true;
    const said = await runPaste(this.bridge, tab.id, call, (t) => tab.pasteStatus(t));
    tab.pasting = false;
    this.banner(said);
    tab.term.focus();
  }

  private async transfer() {
    const tab = this.active;
    if (!tab || tab.state !== "open") { this.banner("Open an SSH session first: files go over its SFTP."); return; }
    if (tab.info.protocol !== "ssh") { this.banner("File transfer needs an SSH session."); return; }
    const said = await transferDialog(this.bridge, tab.id);
    if (said) this.banner(said);
    tab.term.focus();
  }

  private toggleTree() { $("tree").hidden = !$("tree").hidden; this.active?.refit(); }

  // The connect form's capture adapter list.
  private readonly nics: NicLookup = async (host, remember, sourceIp) => {
    const choice = await this.bridge.captureNics(host, remember, sourceIp);
    if (window.__QUIVENLY_FRAME_LOG)
      void this.bridge.log(`page capture nics count=${choice.interfaces.length} suggested=${choice.suggestedName}`)
        .catch(() => undefined);
    return choice;
  };

  private async newConnection() {
    const r = await connectForm(this.boot, undefined, "", this.nics);
    if (!r) return;
    if (r.saveAs) await this.tree.put(r.saveAs, r.request);
    await this.open(r.request, undefined, r.saveAs);
  }

  private async editSaved(id: string, name: string, request: ConnectRequest) {
    const r = await connectForm(this.boot, request, name, this.nics);
    if (!r) return;
    await this.tree.put(r.saveAs || name, r.request, id);
    if (r.connect === false) { this.banner(`Saved ${r.saveAs || name}.`); return; }
    await this.open(r.request, undefined, r.saveAs || name);
  }

  private async editSettings() {
    const r = await settingsForm(this.boot.settings ?? {}, (t) => this.bridge.clipboardWrite(t));
    if (!r) return;
    try {
      const said = await this.bridge.saveSettings(r.settings, r.regenerateToken);
      this.applySettings(r.settings);
      // The reply tells what the shortcut, tray and local API made of it.
      const note = typeof said === "string" && said.trim() ? ` ${said.trim()}` : "";
      this.banner((r.regenerateToken ? "Settings saved, with a new local API token." : "Settings saved.") + note);
    } catch (e) {
      this.banner(`The settings were not saved: ${errorText(e)}`);
    }
  }

  private size() {
    const t = this.active?.term;
    return t ? { cols: t.cols, rows: t.rows } : { cols: 120, rows: 32 };
  }

  // Opens a session in a new tab, or in `into` when that tab is starting over.
  async open(request: ConnectRequest, into?: SessionTab, name = "") {
    if (request.startCapture && request.protocol !== "serial") {
      const asked = await this.captureNic(request);
      if (!asked) return;
      request = asked;
    }
    const label = request.protocol === "serial" ? String(request.serialPort ?? "") : `${request.host}:${request.port ?? ""}`;
    this.banner(`Connecting to ${label}…`);
    let outcome;
    // A failed connect stays on show until dismissed, with a way to try again
    // (a mistyped password is asked for once more).
    const retry = { label: "Try again", run: () => void this.open(request, into, name) };
    this.pending.push(label);
    try {
      outcome = await this.bridge.connect({ ...this.size(), ...request });
    } catch (e) {
      this.banner(`Could not connect: ${errorText(e)}`, true, retry);
      return;
    } finally {
      this.pending.splice(this.pending.indexOf(label), 1);
    }
    if (!outcome.ok || !outcome.session) {
      this.banner(outcome.failure?.message || `Could not connect to ${label}.`, true, retry);
      return;
    }
    this.banner(outcome.session.notice ?? "");
    if (into) { into.rebind(outcome.session); this.select(into); return; }
    this.addTab(outcome.session, name);
  }

  // Where the connects still on their way go (for the sign-in question).
  private pending: string[] = [];

  // With more than one active adapter the person says which one a capture
  // listens on, unless the profile names one; null when they cancelled.
  private async captureNic(request: ConnectRequest): Promise<ConnectRequest | null> {
    let choice;
    try {
      choice = await this.bridge.captureNics(String(request.host ?? ""), !!request.rememberCaptureNic,
        String(request.sourceIp ?? ""));
    } catch {
      return request;  // the capture picks its adapter by itself
    }
    if (!askForNic(choice, request)) return request;
    const nic = await askCaptureNic(choice, String(request.captureDevice ?? ""));
    if (nic === null) return null;
    return nic === "" ? { ...request, startCapture: false } : { ...request, captureDevice: nic };
  }

  addTab(info: SessionInfo, name = "") {
    const tab = new SessionTab(this.bridge, info, $("terms"), $("tabs"), (t) => this.select(t),
      (t) => void this.close(t), this.boot.settings ?? {}, this.rules);
    tab.onReconnect = (t) => void this.open(t.request, t);
    tab.onPastePrimary = (t) => void this.bridge.primaryRead().then((text) => this.pasteText(t, text),
      (e) => this.banner(errorText(e)));
    if (name) tab.setName(name);
    this.tabs.push(tab);
    this.select(tab);
    this.updateEmpty();
  }

  // What this window was opened for (a live session moved out of another
  // window), its label when it is not the main window, and the sessions it
  // already shows when the page loads again: each gets its tab back, with
  // what the session said meanwhile. The first main page gets null.
  async takeBoot() {
    const boot = await this.bridge.takeWindowBoot().catch(() => null) as
      { attach?: SessionInfo; sessions?: SessionInfo[]; window?: string } | null;
    if (!boot) return;
    if (typeof boot.window === "string") this.windowLabel = boot.window;
    const infos = [...(boot.attach ? [boot.attach] : []), ...(boot.sessions ?? [])];
    for (const info of infos)
      if (info && typeof info.id === "string" && !this.tab(info.id)) this.addTab(info);
    if (infos.length) void this.bridge.log(`page tabs back ${this.tabs.length}`).catch(() => undefined);
  }
  // The window's label; empty for the main window.
  private windowLabel = "";

  // The tab goes on in a window of its own; the session stays open.
  private async detach(tab: SessionTab) {
    if (tab.state === "ended") return;
    try {
      await this.bridge.openWindow({ attach: tab.info });
    } catch (e) {
      this.banner(`Could not open a window: ${errorText(e)}`);
      return;
    }
    this.drop(tab);
  }

  private drop(tab: SessionTab) {
    const i = this.tabs.indexOf(tab);
    this.tabs.splice(i, 1);
    tab.dispose();
    if (this.active === tab) {
      this.active = null;
      const next = this.tabs[Math.min(i, this.tabs.length - 1)];
      if (next) this.select(next); else this.focusQuick();
    }
    this.updateEmpty();
  }

  private select(tab: SessionTab) {
    this.active = tab;
    for (const t of this.tabs) t.show(t === tab);
  }

  private async close(tab: SessionTab) {
    if (tab.state !== "ended") await this.bridge.disconnect(tab.id).catch(() => undefined);
    this.drop(tab);
  }

  private updateEmpty() { $("empty").hidden = this.tabs.length > 0; }

  private tab(id: string) { return this.tabs.find((t) => t.id === id); }

  private event(e: RuntimeEvent) {
    switch (e.type) {
      case "data": this.tab(e.id)?.data(e.b64, e.seq); break;
      case "ended": this.tab(e.id)?.ended(e.message, e.cleanClose); break;
      case "link": this.tab(e.id)?.link(e.phase, e.message); break;
      case "logState": { const t = this.tab(e.id); if (t) t.logging = e.enabled; break; }
      case "authPrompt": {
        // The question names where it signs in: its tab, else the one
        // connect on its way.
        const t = this.tab(e.id);
        const where = t ? (t.info.target || t.info.title) : this.pending.length === 1 ? this.pending[0] : "";
        void askSignIn(this.bridge, e.id, e.title, e.prompts, where).catch((x) => this.banner(errorText(x)));
        break;
      }
      case "hostKeyPrompt": void askHostKey(this.bridge, e).catch((x) => this.banner(errorText(x))); break;
      case "agentWritePrompt": {
        // Its tab comes forward, so the person sees the session it would type into.
        const t = this.tab(e.sessionId);
        if (t) this.select(t);
        void askAgentWrite(this.bridge, e, t?.info).catch((x) => this.banner(errorText(x)));
        break;
      }
      case "agentWriteClosed": closeAgentWrite(e.id); break;
      case "notice": this.banner(e.text); break;
      case "toolRow": this.tools.row(e.kind, e.text); break;
      case "captureProgress": this.tab(e.id)?.captureProgress(e); break;
      case "captureSaved": {
        const t = this.tab(e.id);
        if (t) t.captureSaved(e); else this.banner(savedText(e), true);
        break;
      }
      case "captureProblem": this.banner(problemText(e), true); break;
      case "safePaste": {
        // Only while this page's paste runs: a late report never outlives it.
        const { type: _t, id, ...r } = e;
        const t = this.tab(id);
        if (t?.pasting && (r.status === "running" || r.status === "paused")) t.pasteStatus(progressText(r));
        break;
      }
      case "settingsChanged":
        void this.bridge.bootstrap().then((b) => {
          this.applySettings(b.settings ?? {});
          this.recents.replace(recentsOf(b.settings));
        }, () => undefined);
        break;
      case "sessionsChanged":
        void this.bridge.bootstrap().then((b) => this.tree.replace(b.sessions), () => undefined);
        break;
      default: break;
    }
  }

  // Ctrl+Shift shortcuts, so plain Ctrl keys still reach the device.
  private key(e: KeyboardEvent) {
    if (!(e.ctrlKey && e.shiftKey) || dialogOpen()) return;
    const k = e.key.toLowerCase();
    const act: Record<string, () => void> = {
      n: () => void this.newConnection(),
      w: () => { if (this.active) void this.close(this.active); },
      l: () => this.focusQuick(),
      b: () => this.toggleTree(),
      g: () => void this.active?.toggleLogging(),
      f: () => this.active?.openSearch(),
      o: () => { if (this.active) void this.detach(this.active); },
      k: () => void this.active?.sendBreak(),
      v: () => { if (this.active) void this.paste(this.active); },
      c: () => { if (this.active?.term.hasSelection()) void this.copy(this.active.term.getSelection()); },
      t: () => this.toggleTools(),
      e: () => void this.transfer(),
      x: () => void this.active?.stopCapture(),
      y: () => void keygenDialog(this.bridge).then((t) => { if (t) this.banner(t); }),
      ",": () => void this.editSettings(),
      "<": () => void this.editSettings(),
      pagedown: () => this.cycle(1),
      pageup: () => this.cycle(-1),
    };
    const f = act[k];
    if (!f) return;
    e.preventDefault();
    e.stopPropagation();
    f();
  }

  private cycle(step: number) {
    if (!this.tabs.length) return;
    const i = this.active ? this.tabs.indexOf(this.active) : 0;
    this.select(this.tabs[(i + step + this.tabs.length) % this.tabs.length]);
  }

  // The window's close: asks when sessions are open, then lets it go.
  private async closeRequest() {
    void this.bridge.log("page close-request");
    // A second click on the title bar's close while the question is up.
    if (this.askingClose) return;
    const open = this.tabs.filter((t) => t.state !== "ended").length;
    if (open > 0) {
      // Another window closes alone: the question says so.
      const here = this.windowLabel ? " in this window" : "";
      const d = showDialog({
        title: this.windowLabel ? "Close this window?" : "Close Quivenly?",
        className: this.windowLabel ? "close-window" : "close",
        lines: [`${open} session${open === 1 ? " is" : "s are"} open${here}; closing ends ${open === 1 ? "it" : "them"}.`],
        actions: [{ label: "Cancel", value: "cancel" }, { label: "Close", value: "close", primary: true, danger: true }],
        cancel: "cancel",
      });
      this.askingClose = true;
      const answer = (await d.result).action;
      this.askingClose = false;
      if (answer !== "close") return;
    }
    try {
      await this.bridge.permitWindowClose();
      await this.bridge.log("page permitted the close");
      await this.bridge.closeWindow();
    } catch (e) {
      void this.bridge.log("page permit failed " + errorText(e));
    }
  }
}

async function main() {
  const bridge = Bridge.fromWindow();
  if (!bridge) {
    console.error("the Quivenly bridge is missing");
    return;
  }
  const release = () => {
    if (document.body.dataset.splash === "released") return;
    $("splash").hidden = true;
    document.body.dataset.splash = "released";
    void bridge.log("page splash released").catch(() => undefined);
  };
  bridge.on("splash-release", release);
  // Should the release not come (a page of a window already shown), the
  // program is asked after 2.5 s whether the splash may go.
  setTimeout(() => {
    if (document.body.dataset.splash !== "released")
      void bridge.splashReleased().then((yes) => { if (yes) release(); }, () => undefined);
  }, 2500);
  let boot: Bootstrap;
  try {
    boot = await bridge.bootstrap();
  } catch (e) {
    $("splash").querySelector("p")!.textContent = `The program did not answer: ${errorText(e)}`;
    return;
  }
  $("app").hidden = false;
  const app = new App(bridge, boot);
  app.start();
  void app.takeBoot();
  requestAnimationFrame(() => requestAnimationFrame(() => void bridge.splashPainted().catch(() => undefined)));
  void bridge.hotkeyNote().then((note) => {
    if (typeof note === "string" && note) $("banner").textContent = note, $("banner").hidden = false;
  }, () => undefined);
  runSelfChecks(bridge);
}

void main();
