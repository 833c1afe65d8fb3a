// The page-call benchmark page: sync calls and many small calls timed here,
// then terminal output pushed by the runtime counted as it reaches the
// dispatcher. Results as "quivenly frontend: bench ..." lines.
const q = window.__quivenly;
const say = (m) => q.invoke("frontend_log", { message: "bench " + m });
const sorted = (a) => a.slice().sort((x, y) => x - y);
const stats = (a, total) => {
  const s = sorted(a);
  return `mean ${(total / a.length).toFixed(3)} ms, median ${s[Math.floor(s.length / 2)].toFixed(3)} ms, ` +
    `p99 ${s[Math.floor(s.length * 0.99)].toFixed(3)} ms`;
};

(async () => {
  if (!q) return;
  const config = await (await fetch("probe-config.json")).json();
  // performance.now() is coarse in WebKit, so each loop also reports its mean.
  const boot = [];
  let t0 = performance.now();
  for (let i = 0; i < 1000; i++) { const t = performance.now(); await q.invoke("bootstrap"); boot.push(performance.now() - t); }
  await say("bootstrap x1000: " + stats(boot, performance.now() - t0));
  const id = await q.invoke("take_window_boot");
  const input = [];
  t0 = performance.now();
  for (let i = 0; i < 10000; i++) {
    const t = performance.now();
    await q.invoke("send_input", { id, data: "show interfaces status\r" });
    input.push(performance.now() - t);
  }
  await say("send_input x10000: " + stats(input, performance.now() - t0));
  let bytes = 0, events = 0, start = 0;
  q.listen("quiven", (e) => {
    if (e.payload.type !== "data" || e.payload.id !== id) return;
    events++;
    bytes += atob(e.payload.b64).length;
    if (bytes >= config.dataBytes) {
      const secs = (performance.now() - start) / 1000;
      say(`data: ${(bytes / 1048576).toFixed(0)} MiB in ${events} events at ${(bytes / 1048576 / secs).toFixed(1)} MiB/s`)
        .then(() => q.invoke("quit_app"));
    }
  });
  start = performance.now();
  await q.invoke("send_input", { id, data: config.dataMarker });
})();
