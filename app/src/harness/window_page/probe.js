// The window test page: each check's outcome as one line
// "quivenly frontend: probe NAME OUTCOME" on standard error, then "probe done".
const q = window.__quivenly;
const say = (m) => q.invoke("frontend_log", { message: "probe " + m });
const outcome = (p) => p.then((v) => "ok " + JSON.stringify(v), (e) => "err " + String(e));
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

(async () => {
  if (!q) return;
  const config = await (await fetch("probe-config.json")).json();
  const boot = await q.invoke("bootstrap");
  await say("bootstrap keys " + Object.keys(boot).join(",") + " version " + boot.version);
  await say("maximize " + await outcome(q.invoke("plugin:window|maximize")));
  await say("title " + await outcome(q.invoke("plugin:window|title", { label: "main" })));
  await say("open_url file " + await outcome(q.invoke("plugin:opener|open_url", { url: "file:///etc/passwd" })));
  await say("open_url https " + await outcome(q.invoke("plugin:opener|open_url", { url: "https://example.org/" })));
  await say("bad args " + await outcome(q.invoke("resize", { id: "x", cols: 70000, rows: 24 })));
  await say("bridge " + Object.getOwnPropertyNames(q).sort().join(","));
  // Terminal output of a live session arrives through the dispatcher.
  const id = await q.invoke("take_window_boot");
  const output = new Promise((resolve) => {
    const off = q.listen("quiven", (e) => {
      if (e.payload.type !== "data" || e.payload.id !== id) return;
      off();
      resolve(Array.from(atob(e.payload.b64), (c) => c.charCodeAt(0).toString(16).padStart(2, "0")).join(""));
    });
  });
  await q.invoke("send_input", { id, data: config.awkwardMarker });
  await say("output " + await output);
  // A page of another origin: neither a frame of ours nor the window itself
  // may show it.
  const frame = document.createElement("iframe");
  frame.src = config.foreign + "frame.html";
  document.body.appendChild(frame);
  await pause(300);
  location.href = config.foreign + "page.html";
  await pause(1000);
  await say("still at " + location.href);
  await say("done");
})();
