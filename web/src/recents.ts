// The recent connections above the saved tree: newest first, opened with a
// click, each forgotten by its place in the list, or all cleared.
import { Bridge, errorText } from "./bridge";
import type { ConnectRequest, Settings } from "./records";

export function recentLabel(r: ConnectRequest): string {
  if (r.protocol === "serial") return `${r.serialPort ?? "?"} @ ${r.baud ?? ""}`.trim();
  const user = r.username ? `${r.username}@` : "";
  const host = String(r.host ?? "").includes(":") ? `[${r.host}]` : String(r.host ?? "");
  const port = r.port ? `:${r.port}` : "";
  return `${r.protocol}://${user}${host}${port}`;
}

export function recentsOf(settings: Settings | undefined): ConnectRequest[] {
  const list = settings?.recents;
  return Array.isArray(list) ? list.filter((r): r is ConnectRequest =>
    !!r && typeof r === "object" && typeof (r as ConnectRequest).protocol === "string") : [];
}

export class RecentsView {
  constructor(private readonly bridge: Bridge, private readonly el: HTMLElement, private list: ConnectRequest[],
              private readonly hooks: { open(r: ConnectRequest): void; notice(t: string): void;
                changed(s: Settings): void }) {
    this.render();
  }

  // A list that changed elsewhere (a connect moved its entry to the top)
  // waits while the pointer is over it, so a double-click's second click and
  // a "×" land on the entry they were aimed at; the person's own change
  // (`now`) shows at once.
  private pending: ConnectRequest[] | null = null;
  replace(list: ConnectRequest[], now = false) {
    if (!now && this.el.matches(":hover")) {
      if (this.pending === null) this.el.addEventListener("mouseleave", () => this.flush(), { once: true });
      this.pending = list;
      return;
    }
    this.pending = null;
    this.list = list;
    this.render();
  }
  private flush() {
    if (this.pending !== null) this.replace(this.pending, true);
  }

  private async apply(p: Promise<Settings>) {
    try {
      const s = await p;
      this.hooks.changed(s);
      this.replace(recentsOf(s), true);
    } catch (e) {
      this.hooks.notice(`The recent connections were not changed: ${errorText(e)}`);
    }
  }

  render() {
    this.el.hidden = this.list.length === 0;
    const head = document.createElement("div");
    head.className = "tree-head";
    const title = document.createElement("span");
    title.textContent = "Recent";
    const clear = document.createElement("button");
    clear.textContent = "Clear";
    clear.title = "Forget every recent connection";
    clear.dataset.action = "clear-recents";
    clear.addEventListener("click", () => void this.apply(this.bridge.clearRecents()));
    head.append(title, clear);
    const ul = document.createElement("ul");
    this.list.forEach((r, i) => {
      const li = document.createElement("li");
      li.className = "saved recent";
      li.tabIndex = 0;
      const proto = document.createElement("span");
      proto.className = "proto";
      proto.textContent = r.protocol;
      const name = document.createElement("span");
      name.className = "name";
      name.textContent = recentLabel(r).replace(/^[a-z]+:\/\//, "");
      li.title = recentLabel(r);
      const forget = document.createElement("button");
      forget.className = "mini";
      forget.textContent = "×";
      forget.title = "Forget";
      forget.addEventListener("click", (e) => { e.stopPropagation(); void this.apply(this.bridge.forgetRecent(i)); });
      li.append(proto, name, forget);
      li.addEventListener("dblclick", () => this.hooks.open(r));
      li.addEventListener("keydown", (e) => { if (e.key === "Enter") this.hooks.open(r); });
      ul.appendChild(li);
    });
    this.el.replaceChildren(head, ul);
  }
}
