// The placeholder page: paints, reports its first paint, and answers the
// program's events through the bridge. The real page replaces this folder.
const q = window.__quivenly;
const log = (message) => q ? q.invoke("frontend_log", { message }) : undefined;

if (!q) {
  console.error("the Quivenly bridge is missing");
} else {
  log(window.__quivenlyInlineRan ? "page inline script ran" : "page inline script blocked");
  q.listen("splash-release", () => { document.body.dataset.splash = "released"; });
  q.listen("focus-quick", () => log("page focus-quick"));
  // Nothing to save here: allow the close, and the next one goes ahead.
  q.listen("quivenly-close-request", () => { log("page close-request"); q.invoke("permit_window_close", {}).then(() => log("page permitted the close"), (e) => log("page permit failed " + e)); });
  document.addEventListener("quivenly-escape", () => log("page escape"));
  requestAnimationFrame(() => requestAnimationFrame(() => q.invoke("splash_painted", {})));
  // What the program's own scheme serves: the module's type, and nothing
  // for a path that climbs out of the page.
  fetch("app.js").then((r) => log("page app.js type " + r.headers.get("content-type")));
  // A call without this run's key is dropped unanswered.
  window.webkit.messageHandlers.quivenly
    .postMessage({ cmd: "frontend_log", args: { message: "page keyless call ran" } })
    .then((v) => log("page keyless call answered " + String(v)));
  fetch("/x/%2E%2E%2Findex.html").then(async (r) => log("page dotdot status " + r.status + " bytes " + (await r.text()).length));
}
