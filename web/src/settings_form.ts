// The settings dialog: every value a person sets, in sections, saved whole
// with `save_settings`. What the dialog does not show (recents, notice flags,
// the token itself, keys of a newer version) goes back exactly as it came,
// and so does every shown value left as it was. A new API token is made
// here, from the browser's random source, and sent with `regenerateToken`.
import { showDialog } from "./dialogs";
import { DEFAULT_FONT } from "./look";
import type { Settings } from "./records";

type Kind = "bool" | "text" | "color" | "select" | "int" | "float" | "lines";
interface FieldDef {
  key: string; label: string; kind: Kind; def: unknown;
  min?: number; max?: number; options?: [string, string][]; problem?: string;
}

const U32 = 4294967295;
const SECTIONS: { title: string; fields: FieldDef[] }[] = [
  { title: "Look", fields: [
    { key: "theme", label: "Theme", kind: "select", def: "dark", options: [["dark", "Dark"], ["light", "Light"]] },
    { key: "zoom", label: "Zoom", kind: "float", def: 1, min: 0.7, max: 2.2,
      problem: "The zoom must be a number from 0.7 to 2.2." },
    { key: "fontFamily", label: "Font", kind: "text", def: DEFAULT_FONT },
    { key: "fontSizePt", label: "Font size (pt)", kind: "float", def: 12, min: 6, max: 48,
      problem: "The font size must be from 6 to 48 points." },
    { key: "foreground", label: "Text colour", kind: "color", def: "#00FF00" },
    { key: "background", label: "Background", kind: "color", def: "#000000" },
    { key: "cursor", label: "Cursor colour", kind: "color", def: "#00FF00" },
    { key: "cursorBlink", label: "Blinking cursor", kind: "bool", def: true },
  ] },
  { title: "Logs", fields: [
    { key: "logDir", label: "Logs folder", kind: "text", def: "" },
    { key: "logEnabledDefault", label: "Log new sessions", kind: "bool", def: true },
    { key: "logTimestamps", label: "Timestamps in logs", kind: "bool", def: false },
  ] },
  { title: "Connections", fields: [
    { key: "terminalType", label: "Terminal type", kind: "text", def: "xterm-256color" },
    { key: "legacySsh", label: "Allow legacy SSH algorithms", kind: "bool", def: false },
    { key: "autoReconnect", label: "Reconnect lost links", kind: "bool", def: true },
    { key: "autoReconnectMax", label: "Reconnect attempts", kind: "int", def: 8, min: 0, max: U32 },
    { key: "linkKeepaliveIntervalS", label: "Link check every (s, 0 off)", kind: "int", def: 15, min: 0, max: 300 },
    { key: "linkKeepaliveMax", label: "Link checks missed before lost", kind: "int", def: 3, min: 0, max: 30 },
  ] },
  { title: "Keepalive", fields: [
    { key: "keepaliveDefault", label: "Keepalive for new sessions", kind: "bool", def: false },
    { key: "keepaliveIntervalS", label: "Keepalive every (s)", kind: "int", def: 60, min: 10, max: 600 },
    { key: "keepaliveMode", label: "Keepalive kind", kind: "select", def: "",
      options: [["", "Protocol (default)"], ["protocol", "Protocol"], ["cli", "Send the payload"]] },
    { key: "keepalivePayload", label: "Keepalive payload", kind: "text", def: "" },
  ] },
  { title: "When a connect fails, tools", fields: [
    { key: "autoPingOnFailure", label: "Ping the host", kind: "bool", def: false },
    { key: "autoTraceOnFailure", label: "Trace the route", kind: "bool", def: false },
    { key: "probeSessions", label: "Check who else is logged in", kind: "bool", def: false },
    { key: "openLiveWireshark", label: "Open captures live in Wireshark", kind: "bool", def: false },
  ] },
  { title: "Window", fields: [
    { key: "hotkeyEnabled", label: "Ctrl+Alt+J shows the window", kind: "bool", def: true },
    { key: "startAtLogin", label: "Start at login", kind: "bool", def: false },
    { key: "minimizeToTray", label: "Close to the tray", kind: "bool", def: false },
  ] },
  { title: "Local API and agents", fields: [
    { key: "apiEnabled", label: "Local API", kind: "bool", def: false },
    { key: "apiPort", label: "Local API port", kind: "int", def: 47321, min: 1, max: 65535,
      problem: "The local API port must be a number from 1 to 65535." },
    { key: "agentWriteHosts", label: "Hosts where agents write without asking (one a line)", kind: "lines", def: [] },
  ] },
];
const FIELDS = SECTIONS.flatMap((s) => s.fields);

const HEX = /^#[0-9a-fA-F]{6}$/;
const DEFAULT_RULE_COLOR = "#e5c07b";
const DEFAULT_RULES = [{ pattern: "error|fail|fatal|crit", color: "#e23d3d", label: "Errors" },
  { pattern: "warn", color: "#c48a12", label: "Warnings" }];

// A value as its field shows it.
function shown(f: FieldDef, v: unknown): string {
  if (v === undefined) v = f.def;
  switch (f.kind) {
    case "bool": return v === true ? "yes" : "";
    case "lines": return Array.isArray(v) ? v.map(String).join("\n") : "";
    default: return v === null ? "" : String(v);
  }
}

export interface RuleRow { pattern: string; color: string; label: string }

function rulesOf(s: Settings): RuleRow[] {
  const rules = s.highlightRules === undefined ? DEFAULT_RULES : s.highlightRules;
  if (!Array.isArray(rules)) return [];
  return rules.map((r) => {
    const o = (r ?? {}) as Record<string, unknown>;
    return { pattern: String(o.pattern ?? ""), color: String(o.color ?? ""), label: String(o.label ?? "") };
  });
}

// The rows of the rule editor, in the order they stand.
function rulesFrom(values: Record<string, string>): RuleRow[] {
  const ids: string[] = [];
  for (const k of Object.keys(values)) {
    const m = /^rule\.(\d+)\./.exec(k);
    if (m && !ids.includes(m[1])) ids.push(m[1]);
  }
  return ids.map((i) => ({ pattern: values[`rule.${i}.pattern`] ?? "", color: values[`rule.${i}.color`] ?? "",
    label: values[`rule.${i}.label`] ?? "" }));
}

// The record to save from the dialog's values, or the sentence that says
// what to mend. Values missing from `values` stay as they are.
export function applySettingsForm(base: Settings, values: Record<string, string>): Settings | string {
  const out: Settings = { ...base };
  for (const f of FIELDS) {
    const v = values[f.key];
    if (v === undefined || v === shown(f, base[f.key])) continue;
    switch (f.kind) {
      case "bool": out[f.key] = v === "yes"; break;
      case "text": case "select": out[f.key] = v; break;
      case "lines": out[f.key] = v.split(/\r?\n/).map((l) => l.trim()).filter((l) => l !== ""); break;
      case "color":
        if (!HEX.test(v.trim())) return `${f.label} must be a colour written as # and six hex digits, like #00ff00.`;
        out[f.key] = v.trim();
        break;
      case "int": {
        const t = v.trim();
        const n = /^\d+$/.test(t) ? Number(t) : NaN;
        if (!(n >= f.min! && n <= f.max!))
          return f.problem ?? `${f.label} must be a whole number from ${f.min} to ${f.max}.`;
        out[f.key] = n;
        break;
      }
      case "float": {
        const t = v.trim();
        const n = t === "" ? NaN : Number(t);
        if (!(n >= f.min! && n <= f.max!)) return f.problem ?? `${f.label} must be a number from ${f.min} to ${f.max}.`;
        out[f.key] = f.key === "zoom" ? Math.round(n * 10) / 10 : n;
        break;
      }
    }
  }
  if (Object.keys(values).some((k) => k.startsWith("rule.")) || values.rules === "") {
    const rows = rulesFrom(values);
    if (JSON.stringify(rows) !== JSON.stringify(rulesOf(base))) {
      for (const [i, r] of rows.entries()) {
        const n = i + 1;
        if (r.pattern === "") return `Highlight rule ${n} has no pattern: type one or remove the rule.`;
        try {
          new RegExp(r.pattern, "i");
        } catch (e) {
          return `The pattern of highlight rule ${n}, ${r.pattern}, is not a valid regular expression ` +
            `(${e instanceof Error ? e.message : String(e)}); mend it or remove the rule.`;
        }
        if (!HEX.test(r.color.trim()))
          return `The colour of highlight rule ${n} must be # and six hex digits, like #e23d3d.`;
      }
      out.highlightRules = rows.map((r) => ({ pattern: r.pattern, color: r.color.trim(), label: r.label }));
    }
  }
  return out;
}

// What the dialog shows for a record, field by field, as its inputs read.
export function formValues(s: Settings): Record<string, string> {
  const out: Record<string, string> = {};
  for (const f of FIELDS) out[f.key] = shown(f, s[f.key]);
  rulesOf(s).forEach((r, i) => {
    out[`rule.${i}.pattern`] = r.pattern;
    out[`rule.${i}.color`] = r.color;
    out[`rule.${i}.label`] = r.label;
  });
  out.rules = "";
  return out;
}

export function newApiToken(): string {
  const b = new Uint8Array(32);
  crypto.getRandomValues(b);
  return Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
}

function el<K extends keyof HTMLElementTagNameMap>(tag: K, props: Partial<HTMLElementTagNameMap[K]> = {},
                                                     ...kids: (Node | string)[]): HTMLElementTagNameMap[K] {
  const e = Object.assign(document.createElement(tag), props);
  e.append(...kids);
  return e;
}

// A colour picker beside the text it writes; the text is what is saved.
function colorInput(name: string, value: string, title: string): HTMLElement {
  const text = el("input", { type: "text", name, value, spellcheck: false, autocomplete: "off", className: "hex", title });
  const pick = el("input", { type: "color", value: HEX.test(value) ? value.toLowerCase() : "#000000", title });
  pick.addEventListener("input", () => { text.value = pick.value; });
  text.addEventListener("input", () => { if (HEX.test(text.value.trim())) pick.value = text.value.trim().toLowerCase(); });
  return el("span", { className: "color" }, pick, text);
}

function field(f: FieldDef, current: Settings): HTMLElement {
  const value = shown(f, current[f.key]);
  let input: HTMLElement;
  if (f.kind === "bool") {
    input = el("input", { type: "checkbox", name: f.key, checked: value === "yes" });
  } else if (f.kind === "select") {
    const options = [...f.options!];
    // A value this page does not know stays selectable, so it goes back as it was.
    if (!options.some(([v]) => v === value)) options.push([value, value]);
    const sel = el("select", { name: f.key }, ...options.map(([v, l]) => el("option", { value: v, textContent: l })));
    sel.value = value;
    input = sel;
  } else if (f.kind === "color") {
    input = colorInput(f.key, value, f.label);
  } else if (f.kind === "lines") {
    input = el("textarea", { name: f.key, value, rows: 3, spellcheck: false });
  } else {
    input = el("input", { type: "text", name: f.key, value, spellcheck: false, autocomplete: "off",
      inputMode: f.kind === "text" ? "text" : "decimal" });
  }
  return el("label", {}, el("span", { textContent: f.label }), input);
}

let ruleIds = 0;
function ruleRow(r: RuleRow): HTMLElement {
  const id = ruleIds++;
  const row = el("div", { className: "rule" },
    el("input", { type: "text", name: `rule.${id}.pattern`, value: r.pattern, placeholder: "Pattern (regular expression)",
      spellcheck: false, autocomplete: "off" }),
    colorInput(`rule.${id}.color`, r.color, "Colour"),
    el("input", { type: "text", name: `rule.${id}.label`, value: r.label, placeholder: "Label", spellcheck: false,
      autocomplete: "off" }));
  const remove = el("button", { type: "button", className: "remove", textContent: "×", title: "Remove the rule" });
  remove.dataset.action = "remove-rule";
  remove.addEventListener("click", () => row.remove());
  row.appendChild(remove);
  return row;
}

function rulesSection(current: Settings): HTMLElement {
  const list = el("div", { className: "rules" }, ...rulesOf(current).map(ruleRow));
  const add = el("button", { type: "button", textContent: "Add rule" });
  add.dataset.action = "add-rule";
  add.addEventListener("click", () => {
    const row = ruleRow({ pattern: "", color: DEFAULT_RULE_COLOR, label: "" });
    list.appendChild(row);
    row.querySelector("input")?.focus();
  });
  // Tells the reader that the list was shown, even when it is left empty.
  const marker = el("input", { type: "hidden", name: "rules", value: "" });
  return el("fieldset", { className: "sect wide" }, el("legend", { textContent: "Highlight rules" }),
    el("p", { className: "hint", textContent: "Output matching a pattern is coloured; case does not matter." }),
    list, marker, add);
}

// The current token, hidden until asked, with a Copy button: the local API's
// refusal tells callers to copy it from here. It has no name, so it never
// goes back with the form.
function tokenRow(token: string, copy?: (text: string) => Promise<unknown>): HTMLElement {
  const shownToken = el("input", { type: "password", value: token, readOnly: true, spellcheck: false,
    autocomplete: "off", className: "token" });
  shownToken.setAttribute("aria-label", "Current local API token");
  const show = el("button", { type: "button", textContent: "Show" });
  show.dataset.action = "show-token";
  show.addEventListener("click", () => {
    const hidden = shownToken.type === "password";
    shownToken.type = hidden ? "text" : "password";
    show.textContent = hidden ? "Hide" : "Show";
  });
  const copyButton = el("button", { type: "button", textContent: "Copy" });
  copyButton.dataset.action = "copy-token";
  copyButton.addEventListener("click", () => {
    void (copy ? copy(token) : navigator.clipboard.writeText(token)).then(
      () => { copyButton.textContent = "Copied"; }, () => { copyButton.textContent = "Not copied"; });
  });
  return el("label", {}, el("span", { textContent: "Current token" }),
    el("span", { className: "token-row" }, shownToken, show, copyButton));
}

export async function settingsForm(current: Settings, copy?: (text: string) => Promise<unknown>): Promise<{ settings: Settings; regenerateToken: boolean } | null> {
  const d = showDialog({
    title: "Settings",
    className: "settings",
    actions: [{ label: "Cancel", value: "cancel" }, { label: "Save", value: "ok", primary: true }],
    cancel: "cancel",
    validate: (values) => { const r = applySettingsForm(current, values); return typeof r === "string" ? r : null; },
  });
  const sects = el("div", { className: "sects" });
  for (const s of SECTIONS) {
    const set = el("fieldset", { className: "sect" }, el("legend", { textContent: s.title }),
      ...s.fields.map((f) => field(f, current)));
    if (s.title.startsWith("Local API")) {
      const token = el("select", { name: "newToken" },
        el("option", { value: "keep", textContent: current.apiToken ? "Keep the current token" : "None yet" }),
        el("option", { value: "new", textContent: "Make a new token" }));
      set.insertBefore(el("label", {}, el("span", { textContent: "Local API token" }), token), set.lastChild);
      if (typeof current.apiToken === "string" && current.apiToken)
        set.insertBefore(tokenRow(current.apiToken, copy), set.lastChild);
    }
    sects.appendChild(set);
  }
  sects.appendChild(rulesSection(current));
  d.form.insertBefore(sects, d.form.querySelector(".error"));
  const r = await d.result;
  if (r.action !== "ok") return null;
  const settings = applySettingsForm(current, r.values);
  if (typeof settings === "string") return null;
  const regenerateToken = r.values.newToken === "new";
  if (regenerateToken) settings.apiToken = newApiToken();
  return { settings, regenerateToken };
}
