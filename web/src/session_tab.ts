// One terminal tab: an xterm fed by the session's "data" events, typing sent
// as `send_input`, its size kept in step with `resize`.
import { Terminal } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import { SearchAddon } from "@xterm/addon-search";
import { Unicode11Addon } from "@xterm/addon-unicode11";
import { WebglAddon } from "@xterm/addon-webgl";
import { Bridge, errorText } from "./bridge";
import { b64ToBytes } from "./b64";
import { progressText, savedText } from "./capture";
import { Highlighter } from "./highlight";
import { fontPx, termLook, zoomOf, type Rule } from "./look";
import type { ConnectRequest, SessionInfo, Settings } from "./records";

export type TabState = "open" | "reconnecting" | "ended";

// The palette beside the colours the settings give.
const PALETTE = {
  selectionBackground: "#3a4150",
  black: "#1c1e22", red: "#e06c75", green: "#98c379", yellow: "#e5c07b", blue: "#61afef",
  magenta: "#c678dd", cyan: "#56b6c2", white: "#d8dde6",
};

// Shown on a terminal line by the page itself, dimmed, never sent anywhere.
const note = (text: string) => `\r\n\x1b[2m[${text.replace(/[\x00-\x1f\x7f]/g, " ")}]\x1b[0m\r\n`;

export class SessionTab {
  readonly term: Terminal;
  readonly el: HTMLDivElement;
  readonly tabEl: HTMLButtonElement;
  readonly statusEl: HTMLDivElement;
  private readonly fit = new FitAddon();
  readonly search = new SearchAddon();
  state: TabState = "open";
  // The last chunk counter written to the terminal; an event at or before
  // it is a duplicate of what the replay already gave.
  private seq = 0;
  // The last chunk the terminal has finished writing, and the last one told
  // to the program: the session stops reading its device while the tab is
  // far behind, so a flood never piles up in the page. One answer at a time.
  private written = 0;
  private acked = 0;
  private acking = false;
  // Events that arrived while the replay was on its way.
  private held: { b64: string; seq: number }[] | null = [];
  private observer: ResizeObserver;
  private lastSize = "";
  logging: boolean;

  constructor(private readonly bridge: Bridge, public info: SessionInfo, host: HTMLElement, tabs: HTMLElement,
              private readonly onSelect: (t: SessionTab) => void, private readonly onClose: (t: SessionTab) => void,
              private settings: Settings, private rules: Rule[]) {
    this.logging = info.logEnabled;
    this.el = document.createElement("div");
    this.el.className = "term";
    this.statusEl = document.createElement("div");
    this.statusEl.className = "link-status";
    this.statusEl.hidden = true;
    this.el.appendChild(this.statusEl);
    const screen = document.createElement("div");
    screen.className = "screen";
    this.screen = screen;
    this.el.appendChild(screen);
    host.appendChild(this.el);

    this.tabEl = document.createElement("button");
    this.tabEl.className = "tab";
    this.tabEl.setAttribute("role", "tab");
    this.tabEl.title = info.target || info.title;
    const label = document.createElement("span");
    label.className = "name";
    label.textContent = info.title || info.target || info.host;
    const close = document.createElement("span");
    close.className = "x";
    close.textContent = "×";
    close.title = "Close (Ctrl+Shift+W)";
    close.addEventListener("click", (e) => { e.stopPropagation(); this.onClose(this); });
    this.tabEl.append(label, close);
    this.tabEl.addEventListener("click", () => this.onSelect(this));
    this.tabEl.addEventListener("auxclick", (e) => { if (e.button === 1) this.onClose(this); });
    tabs.appendChild(this.tabEl);

    this.term = new Terminal({ allowProposedApi: true, scrollback: 20000, ...this.options() });
    this.highlights = new Highlighter(this.term);
    this.highlights.setRules(rules);
    this.term.loadAddon(this.fit);
    this.term.loadAddon(this.search);
    const unicode = new Unicode11Addon();
    this.term.loadAddon(unicode);
    this.term.unicode.activeVersion = "11";
    this.term.open(screen);
    try {
      const gl = new WebglAddon();
      gl.onContextLoss(() => gl.dispose());
      this.term.loadAddon(gl);
    } catch {
      // No WebGL here: the DOM renderer stays.
    }
    this.term.onData((data) => this.type(data));
    this.term.onBinary((data) => this.type(data));
    this.term.onResize(({ cols, rows }) => this.sendSize(cols, rows));
    // As in a terminal: what is selected becomes the primary selection, and
    // a middle click pastes it (through the page's paste rules, never the
    // web view's own paste).
    this.term.onSelectionChange(() => {
      clearTimeout(this.selectionTimer);
      this.selectionTimer = setTimeout(() => {
        const text = this.term.getSelection();
        if (text) this.bridge.primaryWrite(text).catch(() => undefined);
      }, 150);
    });
    screen.addEventListener("mousedown", (e) => {
      if (e.button !== 1) return;
      e.preventDefault();
      e.stopPropagation();
      this.onPastePrimary?.(this);
    }, true);
    screen.addEventListener("mouseup", (e) => { if (e.button === 1) { e.preventDefault(); e.stopPropagation(); } }, true);
    screen.addEventListener("auxclick", (e) => { if (e.button === 1) e.preventDefault(); }, true);
    this.observer = new ResizeObserver(() => this.refit());
    this.observer.observe(screen);
    void this.attach();
  }

  get id() { return this.info.id; }

  // A saved session's tab shows its name; where it goes stays in the tooltip.
  setName(name: string) {
    const label = this.tabEl.querySelector(".name");
    if (label) label.textContent = name;
    this.tabEl.title = this.info.target || this.info.title;
  }

  private readonly screen: HTMLDivElement;
  readonly highlights: Highlighter;

  // The settings' look with this session's profile on top.
  private options() {
    const look = termLook(this.settings, this.info.request);
    this.screen.style.background = look.background;
    return {
      // With the frame log on the cursor stays still, so a screen timing
      // sees only what the terminal drew.
      cursorBlink: look.cursorBlink && !window.__QUIVENLY_FRAME_LOG,
      fontFamily: look.fontFamily,
      fontSize: fontPx(look.fontSizePt, zoomOf(this.settings)),
      theme: { ...PALETTE, foreground: look.foreground, background: look.background, cursor: look.cursor },
    };
  }

  // Saved settings take effect at once; new rules colour from the screen on.
  applySettings(settings: Settings, rules: Rule[]) {
    this.settings = settings;
    this.restyle();
    if (rules !== this.rules) { this.rules = rules; this.highlights.setRules(rules); }
  }

  private restyle() {
    const o = this.options();
    const t = this.term.options;
    const refit = t.fontFamily !== o.fontFamily || t.fontSize !== o.fontSize;
    t.cursorBlink = o.cursorBlink;
    t.fontFamily = o.fontFamily;
    t.fontSize = o.fontSize;
    t.theme = o.theme;
    if (refit) this.refit();
  }

  onReconnect?: (t: SessionTab) => void;
  onPastePrimary?: (t: SessionTab) => void;
  private selectionTimer: ReturnType<typeof setTimeout> | undefined;

  // Text as if typed (a one-line paste).
  typeText(data: string) { this.type(data); }

  private type(data: string) {
    if (this.state === "ended" && data === "\r") { this.onReconnect?.(this); return; }
    if (this.state !== "open") return;
    this.bridge.sendInput(this.id, data).catch((e) => this.write(note(errorText(e))));
  }

  private sendSize(cols: number, rows: number) {
    const key = `${cols}x${rows}`;
    if (key === this.lastSize || this.state === "ended") return;
    this.lastSize = key;
    this.bridge.resize(this.id, cols, rows).catch(() => undefined);
  }

  refit() {
    if (this.el.hidden || !this.el.offsetParent) return;
    try { this.fit.fit(); } catch { /* not laid out yet */ }
    this.sendSize(this.term.cols, this.term.rows);
  }

  // What the session said before this tab listened, then the events held
  // meanwhile that the replay did not already hold.
  async attach() {
    this.held = this.held ?? [];
    try {
      const r = await this.bridge.replay(this.id);
      if (r.seq > this.seq) {
        this.write(b64ToBytes(r.b64), r.seq);
        this.seq = r.seq;
      }
    } catch {
      // Gone already: its "ended" event tells the rest.
    }
    const held = this.held ?? [];
    this.held = null;
    for (const h of held) this.data(h.b64, h.seq);
  }

  data(b64: string, seq: number) {
    if (this.held) { this.held.push({ b64, seq }); return; }
    if (seq <= this.seq) return;
    this.seq = seq;
    this.write(b64ToBytes(b64), seq);
  }

  // `seq`: the session's chunk these bytes end, told back once written.
  private write(bytes: Uint8Array | string, seq?: number) {
    if (!window.__QUIVENLY_FRAME_LOG) {
      if (seq === undefined) this.term.write(bytes);
      else this.term.write(bytes, () => this.wrote(seq));
      return;
    }
    const start = performance.now();
    const n = typeof bytes === "string" ? bytes.length : bytes.byteLength;
    this.term.write(bytes, () => {
      if (seq !== undefined) this.wrote(seq);
      const ms = (performance.now() - start).toFixed(1);
      this.bridge.log(`page frame id=${this.id} bytes=${n} ms=${ms} rows=${JSON.stringify(this.cursorRow())}`)
        .catch(() => undefined);
      // The terminal draws in its own animation frame, asked for while it
      // parsed; one asked for now runs right after it, before the frame goes
      // to the screen. One line per frame, however many writes it drew.
      if (this.drawPending) return;
      this.drawPending = true;
      requestAnimationFrame(() => {
        this.drawPending = false;
        this.bridge.log(`page drawn id=${this.id} rows=${JSON.stringify(this.cursorRow())}`).catch(() => undefined);
      });
    });
  }
  private drawPending = false;

  private wrote(seq: number) {
    if (seq > this.written) this.written = seq;
    if (this.acking || this.written <= this.acked) return;
    const id = this.id;
    this.acked = this.written;
    this.acking = true;
    this.bridge.ackOutput(id, this.acked).catch(() => undefined).finally(() => {
      if (id !== this.id) return;
      this.acking = false;
      this.wrote(this.written);
    });
  }

  // The cursor's row and the two above it, for the frame log.
  cursorRow(): string {
    const b = this.term.buffer.active;
    const rows: string[] = [];
    const y = b.baseY + b.cursorY;
    for (let i = Math.max(0, y - 2); i <= y; i++) rows.push(b.getLine(i)?.translateToString(true) ?? "");
    return rows.join("\n");
  }

  // The tab ends and says why, on its screen and its tab; nothing is pending
  // any more, so no reconnect buttons stay up.
  ended(message: string, clean: boolean) {
    this.state = "ended";
    this.tabEl.classList.remove("reconnecting");
    this.tabEl.classList.add("ended");
    this.setStatus(null);
    const why = message.trim() || (clean ? "Session closed." : "The session ended.");
    this.tabEl.title = `${this.info.target || this.info.title}: ${why}`;
    this.write(note(`${why} Press Enter to reconnect.`));
  }

  link(phase: string, message: string) {
    if (phase === "restored") {
      this.state = "open";
      this.tabEl.classList.remove("reconnecting");
      this.setStatus(null);
      this.write(note(message));
      return;
    }
    if (phase === "gaveUp") {
      // The "ended" event that follows tells the rest.
      this.tabEl.classList.remove("reconnecting");
      this.setStatus(null);
      this.write(note(message));
      return;
    }
    this.state = "reconnecting";
    this.tabEl.classList.add("reconnecting");
    this.setStatus(message);
  }

  // A paste's progress, under the reconnect status; null hides it.
  private pasteEl: HTMLDivElement | null = null;
  pasting = false;
  pasteStatus(text: string | null) {
    if (text === null) { this.pasteEl?.remove(); this.pasteEl = null; return; }
    if (!this.pasteEl) {
      this.pasteEl = document.createElement("div");
      this.pasteEl.className = "paste-status";
      this.el.insertBefore(this.pasteEl, this.statusEl.nextSibling);
    }
    this.pasteEl.textContent = text;
  }

  // The capture beside the session: its progress with a stop button while
  // it runs, then the saved file with what can be done with it.
  private capEl: HTMLDivElement | null = null;
  private capState: "none" | "running" | "stopping" | "saved" = "none";

  private captureBar(): HTMLDivElement {
    if (!this.capEl) {
      this.capEl = document.createElement("div");
      this.capEl.className = "capture-status";
      this.el.insertBefore(this.capEl, this.el.querySelector(".screen"));
      this.refit();
    }
    return this.capEl;
  }

  private captureButton(label: string, action: string, run: () => Promise<unknown>): HTMLButtonElement {
    const b = document.createElement("button");
    b.textContent = label;
    b.dataset.action = action;
    b.addEventListener("click", () => void run().catch((e) => this.captureError(errorText(e))));
    return b;
  }

  private captureError(text: string) {
    const bar = this.captureBar();
    bar.querySelector(".capture-error")?.remove();
    const e = document.createElement("span");
    e.className = "capture-error";
    e.textContent = text;
    bar.appendChild(e);
  }

  captureProgress(p: { path: string; packets: number; bytes: number }) {
    // A report still on its way when the stop went out changes nothing.
    if (this.capState === "stopping" || this.capState === "saved") return;
    const bar = this.captureBar();
    const text = progressText(p);
    if (this.capState !== "running") {
      this.capState = "running";
      const span = document.createElement("span");
      span.className = "capture-text";
      bar.replaceChildren(span, this.captureButton("Stop capture", "stop-capture", () => this.stopCapture()));
      bar.title = "Stop capture: Ctrl+Shift+X";
    }
    bar.querySelector(".capture-text")!.textContent = text;
    if (window.__QUIVENLY_FRAME_LOG)
      void this.bridge.log(`page capture progress packets=${p.packets} bytes=${p.bytes} path=${p.path}`).catch(() => undefined);
  }

  async stopCapture() {
    if (this.capState !== "running") return;
    this.capState = "stopping";
    const text = this.capEl?.querySelector(".capture-text");
    if (text) text.textContent = "Stopping the capture…";
    this.capEl?.querySelector("[data-action=stop-capture]")?.remove();
    try {
      await this.bridge.stopCapture(this.id);
      if (window.__QUIVENLY_FRAME_LOG) void this.bridge.log("page capture stop").catch(() => undefined);
    } catch (e) {
      this.capState = "running";
      if (text) text.textContent = "The capture is still running.";
      this.capEl?.appendChild(this.captureButton("Stop capture", "stop-capture", () => this.stopCapture()));
      this.captureError(errorText(e));
    }
  }

  captureSaved(p: { path: string; bytes: number }) {
    this.capState = "saved";
    const bar = this.captureBar();
    bar.title = "";
    const span = document.createElement("span");
    span.className = "capture-text";
    span.textContent = savedText(p);
    const close = this.captureButton("×", "close-capture", async () => { this.capEl?.remove(); this.capEl = null; this.refit(); });
    close.title = "Hide";
    bar.replaceChildren(span,
      this.captureButton("Open in Wireshark", "open-wireshark", () => this.bridge.openInWireshark(p.path)),
      this.captureButton("Show in folder", "reveal-capture", () => this.bridge.revealPath(p.path)), close);
    if (window.__QUIVENLY_FRAME_LOG)
      void this.bridge.log(`page capture saved bytes=${p.bytes} path=${p.path}`).catch(() => undefined);
  }

  private setStatus(message: string | null) {
    this.statusEl.replaceChildren();
    this.statusEl.hidden = message === null;
    if (message === null) return;
    const text = document.createElement("span");
    text.textContent = message;
    const now = document.createElement("button");
    now.textContent = "Reconnect now";
    now.addEventListener("click", () => this.bridge.reconnectNow(this.id).catch((e) => this.write(note(errorText(e)))));
    const cancel = document.createElement("button");
    cancel.textContent = "Cancel";
    cancel.addEventListener("click", () => this.bridge.cancelReconnect(this.id).catch(() => undefined));
    this.statusEl.append(text, now, cancel);
  }

  // Starts over on a new session of the same profile, in the same tab.
  rebind(info: SessionInfo) {
    this.info = info;
    this.restyle();
    this.state = "open";
    this.seq = 0;
    this.written = 0;
    this.acked = 0;
    this.acking = false;
    this.lastSize = "";
    this.tabEl.classList.remove("ended", "reconnecting");
    this.tabEl.title = info.target || info.title;
    // A finished capture's file stays on show; a new one reports itself.
    if (this.capState !== "saved") { this.capEl?.remove(); this.capEl = null; }
    this.capState = "none";
    void this.attach().then(() => this.refit());
  }

  get request(): ConnectRequest { return this.info.request; }

  async toggleLogging() {
    try {
      const r = await this.bridge.setLogging(this.id, !this.logging);
      this.logging = !this.logging;
      // Where the log goes, so it can be found again.
      const path = r && typeof r.path === "string" ? r.path : "";
      this.write(note(this.logging ? (path ? `Logging on: ${path}` : "Logging on") : (path ? `Logging off (${path})` : "Logging off")));
    } catch (e) {
      this.write(note(errorText(e)));
    }
  }

  async sendBreak() {
    if (this.state !== "open") return;
    try {
      await this.bridge.sendBreak(this.id);
      this.write(note("Break sent"));
    } catch (e) {
      this.write(note(errorText(e)));
    }
  }

  // The scrollback search bar: Enter finds the next match, Shift+Enter the
  // one before, Escape closes it.
  private searchEl: HTMLInputElement | null = null;

  openSearch() {
    if (!this.searchEl) {
      const input = document.createElement("input");
      input.className = "search";
      input.placeholder = "Search the scrollback";
      input.spellcheck = false;
      input.addEventListener("keydown", (e) => {
        if (e.key !== "Enter") return;
        e.preventDefault();
        const found = e.shiftKey ? this.search.findPrevious(input.value) : this.search.findNext(input.value);
        input.classList.toggle("missing", !found && input.value !== "");
      });
      this.el.insertBefore(input, this.el.firstChild);
      this.searchEl = input;
    }
    this.searchEl.focus();
    this.searchEl.select();
  }

  closeSearch(): boolean {
    if (!this.searchEl) return false;
    this.searchEl.remove();
    this.searchEl = null;
    this.search.clearDecorations();
    this.term.clearSelection();
    this.term.focus();
    return true;
  }

  show(on: boolean) {
    this.el.hidden = !on;
    this.tabEl.classList.toggle("active", on);
    this.tabEl.setAttribute("aria-selected", String(on));
    if (on) requestAnimationFrame(() => { this.refit(); this.term.focus(); });
  }

  dispose() {
    this.observer.disconnect();
    this.highlights.dispose();
    this.term.dispose();
    this.el.remove();
    this.tabEl.remove();
  }
}
