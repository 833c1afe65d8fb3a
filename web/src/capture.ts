// Packet capture in the page: how readiness, adapters, progress and the
// saved file read to a person, which adapter a list starts on, when a
// connect must ask which adapter to capture on, and the tools panel's
// Capture section.
import { Bridge, errorText } from "./bridge";
import { showDialog } from "./dialogs";
import type { CaptureNicChoice, CaptureReadiness, ConnectRequest, NetworkInterface, ToolCheck } from "./records";

export function formatBytes(n: number): string {
  if (!Number.isFinite(n) || n < 1024) return `${Math.max(0, Math.floor(n || 0))} B`;
  const units = ["KiB", "MiB", "GiB", "TiB"];
  let v = n / 1024;
  let u = 0;
  while (v >= 1024 && u < units.length - 1) { v /= 1024; u++; }
  return `${v < 10 ? v.toFixed(1) : Math.round(v)} ${units[u]}`;
}

const plural = (n: number, one: string) => `${n} ${one}${n === 1 ? "" : "s"}`;

export function progressText(p: { path: string; packets: number; bytes: number }): string {
  return `Capturing: ${plural(p.packets, "packet")}, ${formatBytes(p.bytes)} → ${p.path}`;
}

export function savedText(p: { path: string; bytes: number }): string {
  return `Capture saved: ${p.path} (${formatBytes(p.bytes)})`;
}

export function problemText(p: { text: string; logPath: string }): string {
  return p.logPath ? `${p.text}\nDetails: ${p.logPath}` : p.text;
}

// What each readiness item checks, as a person reads it; the ids are the
// record's and stay as they are.
const ITEM_LABELS: Record<string, string> = {
  "dumpcap": "dumpcap",
  "npcap": "Capture rights",
  "npcap-admin": "Capture rights",
  "airpcap": "AirPcap",
  "dumpcap-open": "Capture devices",
};

export function itemLabel(i: ToolCheck): string {
  return `${ITEM_LABELS[i.id] ?? i.id}: ${i.ok ? "ok" : "missing"}`;
}

// One adapter on one line: its name, the label people know it by, its
// address and what sets it apart.
export function nicLabel(i: NetworkInterface): string {
  const parts = [i.name];
  if (i.friendly && i.friendly !== i.name) parts.push(i.friendly);
  parts.push(i.ip || "no address");
  const marks: string[] = [];
  if (!i.isUp) marks.push(i.status || "down");
  if (i.isDefault) marks.push("default route");
  if (i.isVirtual) marks.push(i.virtualKind || "virtual");
  return parts.join(" — ") + (marks.length ? ` (${marks.join(", ")})` : "");
}

// The adapter a list starts on: the one asked for when it is there, else
// the program's suggestion, else none.
export function preselectNic(choice: CaptureNicChoice, wanted = ""): string {
  const has = (name: string) => !!name && choice.interfaces.some((i) => i.name === name);
  if (has(wanted)) return wanted;
  return has(choice.suggestedName) ? choice.suggestedName : "";
}

// A connect asks which adapter to capture on only when the program says it
// should and the profile does not already name one of the adapters.
export function askForNic(choice: CaptureNicChoice, request: ConnectRequest): boolean {
  if (!choice.needsPrompt) return false;
  const named = typeof request.captureDevice === "string" ? request.captureDevice : "";
  return !(named && choice.interfaces.some((i) => i.name === named));
}

export function readinessHeadline(r: CaptureReadiness | undefined | null): string {
  if (!r || !r.checked) return "Not checked yet.";
  return r.message || (r.ready ? "Packet capture is ready." : "Packet capture is not ready on this computer.");
}

// The dialog that asks which adapter; null when the person cancelled, ""
// for a connect without a capture.
export async function askCaptureNic(choice: CaptureNicChoice, wanted = ""): Promise<string | null> {
  const d = showDialog({
    title: "Capture on which adapter?",
    className: "capture-nic",
    lines: [`${choice.activeCount} network adapters are active. Choose the one that carries this session.`],
    fields: [{ name: "nic", label: "Adapter", type: "select", value: preselectNic(choice, wanted),
      options: choice.interfaces.map((i) => ({ value: i.name, label: nicLabel(i) })) }],
    actions: [{ label: "Cancel", value: "cancel" }, { label: "Connect without capture", value: "none" },
      { label: "Capture and connect", value: "ok", primary: true }],
    cancel: "cancel",
  });
  const r = await d.result;
  if (r.action === "none") return "";
  return r.action === "ok" ? r.values.nic ?? "" : null;
}

// Copies a text to the clipboard, or leaves it selected in `el` for Ctrl+C.
async function copyText(text: string, el: HTMLTextAreaElement): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    el.focus();
    el.select();
    try { return document.execCommand("copy"); } catch { return false; }
  }
}

// The tools panel's Capture section: readiness with each missing piece and
// its fix, and the adapters a capture could use.
export class CaptureSection {
  readonly el: HTMLElement;
  private readonly status: HTMLElement;
  private readonly items: HTMLElement;
  private readonly nics: HTMLSelectElement;
  private readonly note: HTMLElement;
  private readiness: CaptureReadiness | null;
  private checking = false;

  constructor(private readonly bridge: Bridge, readiness: CaptureReadiness | undefined,
              private readonly target: () => { host: string; sourceIp: string }) {
    this.readiness = readiness ?? null;
    this.el = document.createElement("section");
    this.el.className = "capture-tools";
    const head = document.createElement("div");
    head.className = "capture-head";
    const h = document.createElement("h3");
    h.textContent = "Capture";
    this.status = document.createElement("span");
    this.status.className = "capture-state";
    const again = document.createElement("button");
    again.type = "button";
    again.textContent = "Check again";
    again.dataset.action = "capture-check";
    again.addEventListener("click", () => void this.check(true));
    const list = document.createElement("button");
    list.type = "button";
    list.textContent = "List adapters";
    list.title = "The adapters a capture towards the host above could use";
    list.dataset.action = "capture-nics";
    list.addEventListener("click", () => void this.listNics());
    head.append(h, this.status, again, list);
    this.items = document.createElement("div");
    this.items.className = "capture-items";
    this.nics = document.createElement("select");
    this.nics.className = "capture-nics";
    this.nics.size = 4;
    this.nics.hidden = true;
    this.note = document.createElement("p");
    this.note.className = "capture-note";
    this.note.hidden = true;
    this.el.append(head, this.items, this.nics, this.note);
    this.render();
  }

  // The first look at the panel fills in a readiness nobody checked yet.
  ensureChecked() {
    if (!this.readiness?.checked) void this.check(false);
  }

  async check(force: boolean) {
    if (this.checking) return;
    this.checking = true;
    this.status.textContent = "Checking…";
    try {
      this.readiness = await this.bridge.capturePrerequisites(force);
      this.say("");
    } catch (e) {
      this.say(errorText(e));
    } finally {
      this.checking = false;
      this.render();
      if (window.__QUIVENLY_FRAME_LOG)
        void this.bridge.log(`page capture readiness state=${this.el.dataset.state}`).catch(() => undefined);
    }
  }

  async listNics() {
    const { host, sourceIp } = this.target();
    this.say("Looking at the adapters…");
    try {
      const choice = await this.bridge.captureNics(host, false, sourceIp);
      this.nics.replaceChildren(...choice.interfaces.map((i) => {
        const o = document.createElement("option");
        o.value = i.name;
        o.textContent = nicLabel(i);
        return o;
      }));
      this.nics.value = preselectNic(choice);
      this.nics.hidden = choice.interfaces.length === 0;
      const towards = host ? ` towards ${host}` : "";
      this.say(choice.interfaces.length === 0 ? "No network adapters were found."
        : choice.suggestedName ? `Suggested${towards}: ${choice.suggestedName}. ${plural(choice.activeCount, "adapter")} active.`
        : `No adapter is suggested${towards}. ${plural(choice.activeCount, "adapter")} active.`);
    } catch (e) {
      this.say(errorText(e));
    }
  }

  private say(text: string) {
    this.note.textContent = text;
    this.note.hidden = !text;
  }

  private render() {
    const r = this.readiness;
    this.el.dataset.state = !r?.checked ? "unchecked" : r.ready ? "ready" : "missing";
    const tool = !r?.checked ? "" : r.installed ? ` dumpcap: ${r.path}` : " dumpcap: not installed";
    this.status.textContent = readinessHeadline(r) + (r?.ready ? "" : tool);
    this.items.replaceChildren(...(r?.checked ? r.items.map((i) => this.item(i)) : []));
  }

  private item(i: ToolCheck): HTMLElement {
    const row = document.createElement("div");
    row.className = "capture-item " + (i.ok ? "ok" : "missing");
    row.dataset.id = i.id;
    const title = document.createElement("strong");
    title.textContent = itemLabel(i);
    row.appendChild(title);
    if (i.ok) return row;
    if (i.missing) {
      const p = document.createElement("p");
      p.textContent = i.missing;
      row.appendChild(p);
    }
    if (i.command) {
      const box = document.createElement("div");
      box.className = "capture-command";
      const text = document.createElement("textarea");
      text.readOnly = true;
      text.spellcheck = false;
      text.value = i.command;
      text.rows = Math.min(6, i.command.replace(/\n$/, "").split("\n").length);
      const copy = document.createElement("button");
      copy.type = "button";
      copy.textContent = "Copy";
      copy.addEventListener("click", () => void copyText(i.command, text).then((ok) => {
        copy.textContent = ok ? "Copied" : "Press Ctrl+C";
      }));
      box.append(text, copy);
      row.appendChild(box);
    }
    if (i.url) {
      const link = document.createElement("button");
      link.type = "button";
      link.className = "link";
      link.textContent = i.urlLabel || i.url;
      link.title = i.url;
      link.addEventListener("click", () => void this.bridge.openLink(i.url).catch((e) => this.say(errorText(e))));
      row.appendChild(link);
    }
    return row;
  }
}
