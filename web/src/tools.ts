// The tools panel: ping, trace and port scan of a host, each line shown as
// its "toolRow" event arrives, the result's summary and saved file after;
// below them, what packet capture needs and the adapters it could use.
import { Bridge, errorText } from "./bridge";
import { CaptureSection } from "./capture";
import type { CaptureReadiness, PingResult, TraceResult } from "./records";

export type ToolKind = "ping" | "trace" | "scan";
export interface ToolForm { kind: string; host: string; sourceIp: string; port: string; ports: string;
  timeoutMs: string; concurrency: string }
export type ToolCall =
  | { ok: true; kind: "ping"; host: string }
  | { ok: true; kind: "trace"; host: string; sourceIp: string; port: number }
  | { ok: true; kind: "scan"; host: string; sourceIp: string; ports: string; timeoutMs: number; concurrency: number }
  | { ok: false; message: string };

function whole(text: string, fallback: number, lo: number, hi: number): number | null {
  const t = text.trim();
  if (t === "") return fallback;
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return n >= lo && n <= hi ? n : null;
}

// The panel's fields as one tool's arguments; the program checks the rest
// (addresses, port lists) and answers with its own sentence.
export function readToolForm(v: ToolForm): ToolCall {
  const host = v.host.trim();
  if (!host) return { ok: false, message: "Type a host name or address." };
  if (/\s/.test(host) || host.startsWith("-")) return { ok: false, message: `“${host}” is not a host name or address.` };
  const sourceIp = v.sourceIp.trim();
  if (v.kind === "ping") return { ok: true, kind: "ping", host };
  if (v.kind === "trace") {
    const port = whole(v.port, 0, 0, 65535);
    if (port === null) return { ok: false, message: "The port must be a number from 0 to 65535 (0 for ICMP)." };
    return { ok: true, kind: "trace", host, sourceIp, port };
  }
  if (v.kind === "scan") {
    const timeoutMs = whole(v.timeoutMs, 1000, 100, 5000);
    if (timeoutMs === null) return { ok: false, message: "The timeout must be a whole number of milliseconds from 100 to 5000." };
    const concurrency = whole(v.concurrency, 64, 1, 128);
    if (concurrency === null) return { ok: false, message: "Parallel probes must be a whole number from 1 to 128." };
    return { ok: true, kind: "scan", host, sourceIp, ports: v.ports.trim(), timeoutMs, concurrency };
  }
  return { ok: false, message: "Pick ping, trace or scan." };
}

interface ScanReply { cancelled: boolean; openCount: number; savedPath: string;
  rows: { port: number; state: string; service: string; banner: string }[] }

// The lines a finished tool adds below its streamed rows.
export function resultLines(kind: ToolKind, r: unknown): string[] {
  if (kind === "ping") {
    const p = r as PingResult;
    return [p.summary || (p.reachable ? `${p.host} answered.` : `${p.host} did not answer.`)];
  }
  if (kind === "trace") {
    const t = r as TraceResult;
    return [t.summary, ...(t.savedPath ? [`Saved to ${t.savedPath}`] : [])].filter((x) => x);
  }
  const s = r as ScanReply;
  const out = s.rows.filter((x) => x.state === "open")
    .map((x) => `${x.port}/tcp open${x.service ? " " + x.service : ""}${x.banner ? "  " + x.banner : ""}`);
  out.push(`${s.openCount} open of ${s.rows.length} scanned${s.cancelled ? " (cancelled)" : ""}.`);
  if (s.savedPath) out.push(`Saved to ${s.savedPath}`);
  return out;
}

export class ToolsPanel {
  private running: ToolKind | null = null;
  private readonly out: HTMLPreElement;
  private readonly form: HTMLFormElement;
  readonly capture: CaptureSection;

  constructor(private readonly bridge: Bridge, readonly el: HTMLElement, readiness?: CaptureReadiness) {
    el.replaceChildren();
    const form = document.createElement("form");
    form.className = "tools-form";
    const field = (name: string, label: string, placeholder = "", extra = "") => {
      const l = document.createElement("label");
      l.className = extra;
      const s = document.createElement("span");
      s.textContent = label;
      const i = document.createElement("input");
      i.name = name;
      i.placeholder = placeholder;
      i.spellcheck = false;
      i.autocomplete = "off";
      l.append(s, i);
      return l;
    };
    const kind = document.createElement("select");
    kind.name = "kind";
    for (const [v, t] of [["ping", "Ping"], ["trace", "Trace"], ["scan", "Port scan"]]) {
      const o = document.createElement("option");
      o.value = v;
      o.textContent = t;
      kind.appendChild(o);
    }
    const run = document.createElement("button");
    run.type = "submit";
    run.className = "primary";
    run.textContent = "Run";
    const stop = document.createElement("button");
    stop.type = "button";
    stop.textContent = "Stop";
    stop.dataset.action = "stop";
    stop.addEventListener("click", () => this.stop());
    form.append(kind, field("host", "Host", "10.0.0.1"), field("sourceIp", "Source", "any", "trace scan"),
      field("port", "Port", "0 = ICMP", "trace"), field("ports", "Ports", "22,23,80 or 1-1024 or top100", "scan"),
      field("timeoutMs", "Timeout ms", "default", "scan"), field("concurrency", "Parallel", "default", "scan"));
    // Run and Stop stay together on one row.
    const buttons = document.createElement("span");
    buttons.className = "tools-buttons";
    buttons.append(run, stop);
    form.append(buttons);
    const show = () => {
      for (const l of Array.from(form.querySelectorAll<HTMLElement>("label.trace, label.scan, label.trace.scan")))
        l.hidden = !l.classList.contains(kind.value);
    };
    kind.addEventListener("change", show);
    show();
    form.addEventListener("submit", (e) => { e.preventDefault(); void this.run(); });
    this.out = document.createElement("pre");
    this.out.className = "tool-out";
    this.form = form;
    const value = (name: string) => (form.elements.namedItem(name) as HTMLInputElement).value.trim();
    this.capture = new CaptureSection(bridge, readiness, () => ({ host: value("host"), sourceIp: value("sourceIp") }));
    el.append(form, this.out, this.capture.el);
  }

  focus() {
    this.capture.ensureChecked();
    this.form.querySelector<HTMLInputElement>("input[name=host]")?.focus();
  }

  row(kind: string, text: string) {
    if (kind === this.running) this.line(text);
  }

  private line(text: string) {
    this.out.textContent += text.replace(/[\x00-\x08\x0b-\x1f\x7f]/g, " ") + "\n";
    this.out.scrollTop = this.out.scrollHeight;
  }

  private stop() {
    if (this.running) void this.bridge.cancelNetworkTool(this.running).catch(() => undefined);
  }

  async run() {
    if (this.running) { this.line("A tool is still running: stop it first."); return; }
    const values: Record<string, string> = {};
    for (const el of Array.from(this.form.elements)) {
      const n = el as HTMLInputElement;
      if (n.name) values[n.name] = n.value;
    }
    const call = readToolForm(values as unknown as ToolForm);
    this.out.textContent = "";
    if (!call.ok) { this.line(call.message); return; }
    this.running = call.kind;
    this.el.dataset.running = call.kind;
    try {
      const r = call.kind === "ping" ? await this.bridge.pingHost(call.host)
        : call.kind === "trace" ? await this.bridge.traceHost(call.host, call.sourceIp, call.port)
        : await this.bridge.scanPorts(call.host, call.sourceIp, call.ports, call.timeoutMs, call.concurrency);
      for (const l of resultLines(call.kind, r)) this.line(l);
    } catch (e) {
      this.line(errorText(e));
    } finally {
      this.running = null;
      delete this.el.dataset.running;
      if (window.__QUIVENLY_FRAME_LOG)
        void this.bridge.log(`page tool ${call.kind} out=${JSON.stringify(this.out.textContent)}`).catch(() => undefined);
    }
  }
}
