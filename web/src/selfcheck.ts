// Checks at start that the window's guards hold around this page, each
// outcome one line in the program's log: the inline script stayed blocked,
// the program's scheme serves the bundle as script and nothing for a path
// that climbs out, and a call without the run's key goes unanswered.
import type { Bridge } from "./bridge";

declare global {
  interface Window {
    __quivenlyInlineRan?: boolean;
    webkit?: { messageHandlers?: { quivenly?: { postMessage(m: unknown): Promise<unknown> } } };
  }
}

export function runSelfChecks(bridge: Bridge) {
  const log = (m: string) => void bridge.log(m).catch(() => undefined);
  log(window.__quivenlyInlineRan ? "page inline script ran" : "page inline script blocked");
  fetch("app.js").then((r) => log("page app.js type " + r.headers.get("content-type")), () => undefined);
  fetch("/x/%2E%2E%2Findex.html")
    .then(async (r) => log("page dotdot status " + r.status + " bytes " + (await r.text()).length), () => undefined);
  const port = window.webkit?.messageHandlers?.quivenly;
  if (port) {
    port.postMessage({ cmd: "frontend_log", args: { message: "page keyless call ran" } })
      .then((v) => log("page keyless call answered " + String(v)), () => undefined);
  }
}
