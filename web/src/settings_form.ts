// The settings the page lets a person change, saved whole with
// `save_settings`; a new API token is made here, from the browser's random
// source, and sent with `regenerateToken`.
import { showDialog } from "./dialogs";
import type { Settings } from "./records";

type Kind = "bool" | "text" | "number";
const KEYS: { key: string; label: string; kind: Kind }[] = [
  { key: "fontSizePt", label: "Font size (pt)", kind: "number" },
  { key: "logDir", label: "Logs folder", kind: "text" },
  { key: "logEnabledDefault", label: "Log new sessions", kind: "bool" },
  { key: "logTimestamps", label: "Timestamps in logs", kind: "bool" },
  { key: "autoReconnect", label: "Reconnect lost links", kind: "bool" },
  { key: "autoReconnectMax", label: "Reconnect attempts", kind: "number" },
  { key: "terminalType", label: "Terminal type", kind: "text" },
  { key: "minimizeToTray", label: "Close to the tray", kind: "bool" },
  { key: "hotkeyEnabled", label: "Ctrl+Alt+J shows the window", kind: "bool" },
  { key: "startAtLogin", label: "Start at login", kind: "bool" },
  { key: "apiEnabled", label: "Local API", kind: "bool" },
  { key: "apiPort", label: "Local API port", kind: "number" },
];

export function newApiToken(): string {
  const b = new Uint8Array(32);
  crypto.getRandomValues(b);
  return Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
}

export function applySettingsForm(base: Settings, values: Record<string, string>): Settings | string {
  const out: Settings = { ...base };
  for (const k of KEYS) {
    const v = values[k.key];
    if (v === undefined) continue;
    if (k.kind === "bool") out[k.key] = v === "yes";
    else if (k.kind === "text") out[k.key] = v;
    else {
      const n = Number(v);
      if (!Number.isFinite(n) || n < 0) return `${k.label} must be a number.`;
      if (k.key === "apiPort" && (!Number.isInteger(n) || n < 1 || n > 65535)) return "The local API port must be a number from 1 to 65535.";
      if (k.key === "fontSizePt" && (n < 6 || n > 48)) return "The font size must be from 6 to 48 points.";
      out[k.key] = k.key === "fontSizePt" ? n : Math.round(n);
    }
  }
  return out;
}

export async function settingsForm(current: Settings): Promise<{ settings: Settings; regenerateToken: boolean } | null> {
  const d = showDialog({
    title: "Settings",
    className: "settings",
    fields: [
      ...KEYS.map((k) => k.kind === "bool"
        ? { name: k.key, label: k.label, type: "select" as const, value: current[k.key] ? "yes" : "no",
            options: [{ value: "yes", label: "On" }, { value: "no", label: "Off" }] }
        : { name: k.key, label: k.label, type: k.kind === "number" ? "number" as const : "text" as const,
            value: String(current[k.key] ?? "") }),
      { name: "newToken", label: "Local API token", type: "select" as const, value: "keep",
        options: [{ value: "keep", label: current.apiToken ? "Keep the current token" : "None yet" },
          { value: "new", label: "Make a new token" }] },
    ],
    actions: [{ label: "Cancel", value: "cancel" }, { label: "Save", value: "ok", primary: true }],
    cancel: "cancel",
    validate: (values) => { const r = applySettingsForm(current, values); return typeof r === "string" ? r : null; },
  });
  const r = await d.result;
  if (r.action !== "ok") return null;
  const settings = applySettingsForm(current, r.values);
  if (typeof settings === "string") return null;
  const regenerateToken = r.values.newToken === "new";
  if (regenerateToken) settings.apiToken = newApiToken();
  return { settings, regenerateToken };
}
