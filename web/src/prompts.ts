// The questions sessions and agents put to the person: sign-in answers and
// host keys go back through `answer_auth` under the question's id, an
// agent's write through `answer_agent_write`.
import { Bridge } from "./bridge";
import { showDialog, type Shown } from "./dialogs";
import type { AuthPromptItem } from "./records";

export async function askSignIn(bridge: Bridge, id: string, title: string, prompts: AuthPromptItem[]) {
  const d = showDialog({
    title: title || "Sign in",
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

export async function askHostKey(bridge: Bridge, e: { id: string; kind: string; endpoint: string; keyType: string;
  sha256: string; md5: string; previous: string }) {
  const changed = e.kind === "changed";
  const lines = changed
    ? [`WARNING: host key changed for ${e.endpoint}.`,
       "This may be a man-in-the-middle, or the device may have been replaced.",
       ...(e.previous ? [e.previous] : []),
       `Presented key type: ${e.keyType}`, `SHA256: ${e.sha256}`, ...(e.md5 ? [`MD5: ${e.md5}`] : [])]
    : [`First time connecting to ${e.endpoint}.`,
       "The server host key is not in known hosts. Compare it with the device before continuing.",
       `Key type: ${e.keyType}`, `SHA256: ${e.sha256}`, ...(e.md5 ? [`MD5: ${e.md5}`] : [])];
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

export async function askAgentWrite(bridge: Bridge, e: { id: string; host: string; vendor: string; command: string }) {
  const d = showDialog({
    title: "An agent wants to type into a session",
    className: "agent",
    lines: [`Device: ${e.host}${e.vendor ? ` (${e.vendor})` : ""}`, "Command:", e.command],
    actions: [{ label: "Deny", value: "deny" }, { label: "Allow", value: "allow", primary: true }],
    cancel: "deny",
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
