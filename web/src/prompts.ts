// The questions sessions and agents put to the person: sign-in answers and
// host keys go back through `answer_auth` under the question's id, an
// agent's write through `answer_agent_write`.
import { Bridge } from "./bridge";
import { showDialog, type Shown } from "./dialogs";
import type { AuthPromptItem } from "./records";

// The sign-in and host-key questions on screen by id: a question the
// program asks again (to a page that loaded again) is not shown twice.
const shownQuestions = new Set<string>();

async function once(id: string, ask: () => Promise<void>) {
  if (shownQuestions.has(id)) return;
  shownQuestions.add(id);
  try {
    await ask();
  } finally {
    shownQuestions.delete(id);
  }
}

export function askSignIn(bridge: Bridge, id: string, title: string, prompts: AuthPromptItem[], where = "") {
  return once(id, () => signIn(bridge, id, title, prompts, where));
}

async function signIn(bridge: Bridge, id: string, title: string, prompts: AuthPromptItem[], where: string) {
  const named = !where || title.includes(where);
  const d = showDialog({
    title: title || (where ? `Sign in to ${where}` : "Sign in"),
    lines: named || !title ? [] : [`Host: ${where}`],
    className: "auth",
    fields: prompts.map((p, i) => ({ name: `a${i}`, label: p.prompt, type: p.secret ? "password" as const : "text" as const })),
    actions: [{ label: "Cancel", value: "cancel" }, { label: "Sign in", value: "ok", primary: true }],
    cancel: "cancel",
  });
  const r = await d.result;
  // A cancel answers with no answers, so the session stops waiting.
  const answers = r.action === "ok" ? prompts.map((_, i) => r.values[`a${i}`] ?? "") : [];
  await bridge.answerAuth(id, answers);
}

// A fingerprint names its hash already ("SHA256:…"); one that does not gets
// the name in front.
export function fingerprintLines(e: { sha256: string; md5: string }): string[] {
  const named = (name: string, fp: string) => fp.toUpperCase().startsWith(`${name}:`) ? fp : `${name}: ${fp}`;
  return [named("SHA256", e.sha256), ...(e.md5 ? [named("MD5", e.md5)] : [])];
}

type HostKeyQuestion = { id: string; kind: string; endpoint: string; keyType: string; sha256: string; md5: string;
  previous: string };

export function askHostKey(bridge: Bridge, e: HostKeyQuestion) {
  return once(e.id, () => hostKey(bridge, e));
}

async function hostKey(bridge: Bridge, e: HostKeyQuestion) {
  const changed = e.kind === "changed";
  const lines = changed
    ? [`WARNING: host key changed for ${e.endpoint}.`,
       "This may be a man-in-the-middle, or the device may have been replaced.",
       ...(e.previous ? [e.previous] : []),
       `Presented key type: ${e.keyType}`, ...fingerprintLines(e)]
    : [`First time connecting to ${e.endpoint}.`,
       "The server host key is not in known hosts. Compare it with the device before continuing.",
       `Key type: ${e.keyType}`, ...fingerprintLines(e)];
  const actions = changed
    ? [{ label: "Cancel", value: "cancel" }, { label: "Replace the saved key", value: "replace", danger: true }]
    : [{ label: "Cancel", value: "cancel" }, { label: "Connect once", value: "once" },
       { label: "Trust and connect", value: "trust", primary: true }];
  const d = showDialog({ title: changed ? "Host key changed" : "Unknown host key", className: "hostkey", lines,
    actions, cancel: "cancel" });
  const r = await d.result;
  await bridge.answerAuth(e.id, [r.action]);
}

// Open agent approvals by their id, so "agentWriteClosed" can take one down.
const agentWrites = new Map<string, Shown>();

// What an approval says about its session: the tab's title, where it goes
// and over what; the vendor the program took the device for.
export function agentWriteLines(e: { host: string; vendor: string },
                                session?: { title: string; host: string; port: number; protocol: string;
                                            serialSummary?: string } | null): string[] {
  const out: string[] = [];
  if (session) {
    const protocol = session.protocol === "ssh" ? "SSH" : session.protocol === "telnet" ? "Telnet" : "serial";
    out.push(`Session: ${session.title || session.host}`);
    const where = session.protocol === "serial" ? session.host || session.title : `${session.host}:${session.port}`;
    out.push(`Device: ${where} (${protocol}${e.vendor ? `, ${e.vendor}` : ""})`);
  } else {
    out.push(`Device: ${e.host}${e.vendor ? ` (${e.vendor})` : ""}`);
  }
  out.push("Command:");
  return out;
}

// The text to type, one line of it per line; the line ending that sends the
// last line is not a line of its own.
export function commandLines(text: string): string[] {
  const lines = text.replace(/\r\n?/g, "\n").split("\n");
  if (lines.length > 1 && lines[lines.length - 1] === "") lines.pop();
  return lines;
}

// Deny has the focus and Allow is no form button: Enter or Space pressed
// while the person was typing never approves.
export async function askAgentWrite(bridge: Bridge, e: { id: string; host: string; vendor: string; command: string },
                                    session?: Parameters<typeof agentWriteLines>[1]) {
  if (agentWrites.has(e.id)) return;
  const d = showDialog({
    title: "An agent wants to type into a session",
    className: "agent",
    lines: agentWriteLines(e, session),
    block: commandLines(e.command),
    actions: [{ label: "Deny", value: "deny" }, { label: "Allow", value: "allow", danger: true }],
    cancel: "deny",
    focus: "deny",
  });
  agentWrites.set(e.id, d);
  const r = await d.result;
  const answered = agentWrites.delete(e.id);
  // Closed from the other side: nothing to answer.
  if (!answered && r.action === "closed") return;
  if (r.action !== "closed") await bridge.answerAgentWrite(e.id, r.action === "allow");
}

export function closeAgentWrite(id: string) {
  const d = agentWrites.get(id);
  if (!d) return;
  agentWrites.delete(id);
  d.close("closed");
}
