// Pasting into a session: a paced send (a delay between lines or
// characters, optionally waiting for each line's echo) or a safe paste that
// checks every line and stops on the device's error for a person to decide.
import { Bridge, errorText } from "./bridge";
import { showDialog } from "./dialogs";
import type { SafePasteReport } from "./records";

export type PasteMode = "paced" | "safe";
export interface PasteForm { mode: string; text: string; lineDelayMs: string; charDelayMs: string; check: string }

export type PasteCall =
  | { ok: true; mode: "paced"; args: { data: string; lineDelayMs?: number; charDelayMs?: number; waitForEcho?: boolean } }
  | { ok: true; mode: "safe"; args: { text: string; lineDelayMs?: number; charDelayMs?: number; verifyEcho?: boolean;
      waitForPrompt?: boolean } }
  | { ok: false; message: string };

// An empty delay leaves the program's own default for the protocol.
function delay(text: string, what: string): number | undefined | string {
  const t = text.trim();
  if (t === "") return undefined;
  if (!/^\d+$/.test(t) || Number(t) > 60000) return `The ${what} delay must be a whole number of milliseconds from 0 to 60000.`;
  return Number(t);
}

// What the paste dialog's fields ask for, as the command's arguments.
export function readPasteForm(v: PasteForm): PasteCall {
  if (v.text === "") return { ok: false, message: "There is nothing to paste." };
  const line = delay(v.lineDelayMs, "line");
  if (typeof line === "string") return { ok: false, message: line };
  const char = delay(v.charDelayMs, "character");
  if (typeof char === "string") return { ok: false, message: char };
  const timing: { lineDelayMs?: number; charDelayMs?: number } = {};
  if (line !== undefined) timing.lineDelayMs = line;
  if (char !== undefined) timing.charDelayMs = char;
  if (v.mode === "paced") {
    return { ok: true, mode: "paced", args: { data: v.text, ...timing, ...(v.check === "echo" ? { waitForEcho: true } : {}) } };
  }
  const checks = v.check === "echo" ? { verifyEcho: true, waitForPrompt: false }
    : v.check === "prompt" ? { verifyEcho: false, waitForPrompt: true }
    : v.check === "both" ? { verifyEcho: true, waitForPrompt: true } : {};
  return { ok: true, mode: "safe", args: { text: v.text, ...timing, ...checks } };
}

// One line of progress for the tab's status bar.
export function progressText(r: Pick<SafePasteReport, "status" | "total" | "applied" | "skipped" | "remaining" | "line">): string {
  const done = `${r.applied} of ${r.total} line${r.total === 1 ? "" : "s"} sent`;
  const skipped = r.skipped ? `, ${r.skipped} skipped` : "";
  switch (r.status) {
    case "running": return `Safe paste: ${done}${skipped}…`;
    case "paused": return `Safe paste paused at line ${r.line}: ${done}${skipped}.`;
    case "completed": return `Safe paste done: ${done}${skipped}.`;
    case "aborted": return `Safe paste stopped: ${done}${skipped}, ${r.remaining} not sent.`;
    default: return `Safe paste ${r.status}: ${done}${skipped}.`;
  }
}

// What the pause dialog says about the line that stopped: the line, its
// cause once (the program's sentence; the reason codes are its own), then
// the device's reply as it came, line for line, so a "^" under the faulty
// word still points at it.
const CAUSES: Record<string, string> = {
  "cli-error": "The device reported an error.",
  credential: "The device is asking for a password.",
  "echo-mismatch": "The device did not echo the line.",
  "prompt-timeout": "The prompt did not return.",
};

export function pauseLines(r: SafePasteReport): string[] {
  const out = [`Line ${r.line} of ${r.total}: ${r.text}`];
  const cause = r.message.trim() || CAUSES[r.reason] || (/\s/.test(r.reason) ? r.reason : "");
  if (cause) out.push(cause);
  if (r.output.trim()) out.push("The device said:");
  return out;
}

export function replyLines(r: SafePasteReport): string[] {
  const lines = r.output.replace(/\r\n?/g, "\n").replace(/\x1b\[[0-9;?]*[A-Za-z]/g, "").split("\n");
  while (lines.length && !lines[lines.length - 1].trim()) lines.pop();
  while (lines.length && !lines[0].trim()) lines.shift();
  return lines.map((l) => l.replace(/\s+$/, ""));
}

const PAUSE_HELP = "Resume sends this line again; Skip line goes on without it; Abort sends nothing more.";

export async function askPaste(initial: string): Promise<PasteCall | null> {
  let call: PasteCall | null = null;
  const d = showDialog({
    title: "Paste into the session",
    className: "paste",
    fields: [
      { name: "text", label: "Text", type: "textarea", value: initial },
      { name: "mode", label: "How", type: "select", options: [
        { value: "safe", label: "Safe paste: line by line, stop on a device error" },
        { value: "paced", label: "Paced send: with delays, no checks" }] },
      { name: "check", label: "Check", type: "select", options: [
        { value: "default", label: "The protocol's default" },
        { value: "echo", label: "Wait for each line's echo" },
        { value: "prompt", label: "Wait for the prompt (safe paste)" },
        { value: "both", label: "Echo and prompt (safe paste)" }] },
      { name: "lineDelayMs", label: "Delay between lines (ms)", type: "number", placeholder: "default" },
      { name: "charDelayMs", label: "Delay between characters (ms)", type: "number", placeholder: "default" },
    ],
    actions: [{ label: "Cancel", value: "cancel" }, { label: "Paste", value: "paste", primary: true }],
    cancel: "cancel",
    validate: (v) => {
      const r = readPasteForm(v as unknown as PasteForm);
      if (!r.ok) return r.message;
      call = r;
      return null;
    },
  });
  const r = await d.result;
  return r.action === "paste" ? call : null;
}

export type PauseChoice = "resume" | "skip" | "abort";

export async function askPause(report: SafePasteReport): Promise<PauseChoice> {
  const d = showDialog({
    title: "Safe paste paused",
    className: "paste-pause",
    lines: pauseLines(report),
    block: replyLines(report),
    after: [PAUSE_HELP],
    // Enter takes Skip line: it never sends the refused line again.
    actions: [{ label: "Abort", value: "abort", danger: true }, { label: "Skip line", value: "skip" },
      { label: "Resume", value: "resume" }],
    cancel: "abort",
    focus: "skip",
  });
  return (await d.result).action as PauseChoice;
}

// Runs the paste; each pause asks the person, until it completes or stops.
export async function runPaste(bridge: Bridge, id: string, call: PasteCall & { ok: true },
                               status: (text: string | null) => void, ask = askPause): Promise<string> {
  try {
    if (call.mode === "paced") {
      status("Sending…");
      await bridge.sendPaced(id, call.args);
      return "Paste sent.";
    }
    let report = await bridge.safePaste(id, call.args);
    while (report.status === "paused") {
      status(progressText(report));
      const choice = await ask(report);
      report = await bridge.safePasteControl(id, choice);
    }
    return progressText(report);
  } catch (e) {
    return `The paste failed: ${errorText(e)}`;
  } finally {
    status(null);
  }
}
