// The saved-session tree: folders and sessions, opened with a click or
// Enter, edited and deleted in place, every change saved with `save_sessions`.
import { Bridge, errorText } from "./bridge";
import { showDialog } from "./dialogs";
import type { ConnectRequest, Folder, SavedSession, SessionTree } from "./records";

const newId = () => {
  const b = new Uint8Array(16);
  crypto.getRandomValues(b);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
};

// What the tree keeps of a profile: never a typed secret, and a capture
// adapter only when the profile asks to remember it.
export function savedRequest(r: ConnectRequest): ConnectRequest {
  const out: ConnectRequest = { ...r };
  for (const k of ["password", "keyPassphrase", "consolePassword", "enablePassword"]) delete out[k];
  if (!out.rememberCaptureNic && out.captureDevice) out.captureDevice = "";
  return out;
}

type Node = { folders: Folder[]; sessions: SavedSession[] };

function findFolder(node: Node, id: string): Folder | null {
  for (const f of node.folders) {
    if (f.id === id) return f;
    const inner = findFolder(f, id);
    if (inner) return inner;
  }
  return null;
}

// Takes the session or folder `id` out of wherever it is; returns it.
function takeOut(node: Node, id: string): { session?: SavedSession; folder?: Folder } | null {
  const i = node.sessions.findIndex((x) => x.id === id);
  if (i >= 0) return { session: node.sessions.splice(i, 1)[0] };
  const j = node.folders.findIndex((f) => f.id === id);
  if (j >= 0) return { folder: node.folders.splice(j, 1)[0] };
  for (const f of node.folders) {
    const r = takeOut(f, id);
    if (r) return r;
  }
  return null;
}

// Moves a session or folder into the folder `into` (null: the top level), in
// place. A sentence says why nothing moved; null when it moved.
export function moveItem(tree: SessionTree, id: string, into: string | null): string | null {
  if (id === into) return "A folder cannot go into itself.";
  const target: Node | null = into === null ? tree : findFolder(tree, into);
  if (!target) return "That folder is gone.";
  const folder = findFolder(tree, id);
  if (folder && into !== null && findFolder(folder, into)) return "A folder cannot go into a folder inside it.";
  const item = takeOut(tree, id);
  if (!item) return "That item is gone.";
  if (item.session) target.sessions.push(item.session);
  if (item.folder) target.folders.push(item.folder);
  return null;
}

// Every folder with its path, for the "Move to" list.
export function folderPaths(node: Node, prefix = ""): { id: string; path: string }[] {
  return node.folders.flatMap((f) => [{ id: f.id, path: prefix + f.name },
    ...folderPaths(f, `${prefix}${f.name} / `)]);
}

export interface TreeHooks {
  open(s: SavedSession): void;
  edit(s: SavedSession): void;
  notice(text: string): void;
}

export class SessionTreeView {
  tree: SessionTree;

  constructor(private readonly bridge: Bridge, private readonly el: HTMLElement, tree: SessionTree,
              private readonly hooks: TreeHooks) {
    this.tree = { folders: tree?.folders ?? [], sessions: tree?.sessions ?? [] };
    this.render();
  }

  replace(tree: SessionTree) {
    this.tree = { folders: tree?.folders ?? [], sessions: tree?.sessions ?? [] };
    this.render();
  }

  private async save() {
    try {
      await this.bridge.saveSessions(this.tree);
    } catch (e) {
      this.hooks.notice(`The session tree was not saved: ${errorText(e)}`);
    }
    this.render();
  }

  // Adds or, for a known id, replaces a saved session at the root.
  async put(name: string, request: ConnectRequest, id?: string) {
    const s: SavedSession = { id: id ?? newId(), name, request: savedRequest(request) };
    if (!id || !this.replaceIn(this.tree, s)) this.tree.sessions.push(s);
    await this.save();
  }

  private replaceIn(node: { folders: Folder[]; sessions: SavedSession[] }, s: SavedSession): boolean {
    const i = node.sessions.findIndex((x) => x.id === s.id);
    if (i >= 0) { node.sessions[i] = s; return true; }
    return node.folders.some((f) => this.replaceIn(f, s));
  }

  private removeIn(node: { folders: Folder[]; sessions: SavedSession[] }, id: string): boolean {
    const i = node.sessions.findIndex((x) => x.id === id);
    if (i >= 0) { node.sessions.splice(i, 1); return true; }
    const j = node.folders.findIndex((f) => f.id === id);
    if (j >= 0) { node.folders.splice(j, 1); return true; }
    return node.folders.some((f) => this.removeIn(f, id));
  }

  async remove(id: string) {
    if (this.removeIn(this.tree, id)) await this.save();
  }

  async move(id: string, into: string | null) {
    const problem = moveItem(this.tree, id, into);
    if (problem) { this.hooks.notice(problem); return; }
    await this.save();
  }

  // Drag a session or folder onto a folder, or onto the heading for the top.
  private dropTarget(el: HTMLElement, into: string | null) {
    el.addEventListener("dragover", (e) => {
      if (!e.dataTransfer?.types.includes("application/x-quivenly-item")) return;
      e.preventDefault();
      el.classList.add("drop");
    });
    el.addEventListener("dragleave", () => el.classList.remove("drop"));
    el.addEventListener("drop", (e) => {
      el.classList.remove("drop");
      const id = e.dataTransfer?.getData("application/x-quivenly-item");
      if (!id) return;
      e.preventDefault();
      e.stopPropagation();
      void this.move(id, into);
    });
  }

  private draggable(el: HTMLElement, id: string) {
    el.draggable = true;
    el.addEventListener("dragstart", (e) => {
      e.stopPropagation();
      e.dataTransfer?.setData("application/x-quivenly-item", id);
      if (e.dataTransfer) e.dataTransfer.effectAllowed = "move";
    });
  }

  private async askMove(id: string, name: string) {
    const options = [{ value: "", label: "(top level)" },
      ...folderPaths(this.tree).map((f) => ({ value: f.id, label: f.path }))];
    const d = showDialog({
      title: `Move "${name}"`, className: "move",
      fields: [{ name: "into", label: "Into", type: "select", options }],
      actions: [{ label: "Cancel", value: "cancel" }, { label: "Move", value: "move", primary: true }],
      cancel: "cancel",
    });
    const r = await d.result;
    if (r.action === "move") await this.move(id, r.values.into || null);
  }

  private async askDelete(id: string, question: string) {
    const d = showDialog({
      title: question, className: "delete",
      actions: [{ label: "Cancel", value: "cancel" }, { label: "Delete", value: "delete", danger: true }],
      cancel: "cancel", focus: "cancel",
    });
    if ((await d.result).action === "delete") await this.remove(id);
  }

  // The page's own dialog, dark like the rest (never the browser's prompt).
  private async askFolder() {
    const d = showDialog({
      title: "New folder", className: "folder",
      fields: [{ name: "name", label: "Name", placeholder: "Core routers" }],
      actions: [{ label: "Cancel", value: "cancel" }, { label: "Add", value: "add", primary: true }],
      cancel: "cancel",
      validate: (v) => (v.name ?? "").trim() ? null : "Give the folder a name.",
    });
    const r = await d.result;
    if (r.action === "add") await this.addFolder(r.values.name.trim());
  }

  async addFolder(name: string) {
    this.tree.folders.push({ id: newId(), name, folders: [], sessions: [] });
    await this.save();
  }

  render() {
    const head = document.createElement("div");
    head.className = "tree-head";
    const title = document.createElement("span");
    title.textContent = "Sessions";
    const add = document.createElement("button");
    add.textContent = "+ Folder";
    add.title = "New folder";
    add.dataset.action = "add-folder";
    add.addEventListener("click", () => void this.askFolder());
    head.append(title, add);
    this.dropTarget(head, null);
    const list = document.createElement("ul");
    list.setAttribute("role", "tree");
    this.renderNode(list, this.tree);
    if (!this.tree.folders.length && !this.tree.sessions.length) {
      const li = document.createElement("li");
      li.className = "hint";
      li.textContent = "Nothing saved yet. Give a connection a name in the connect form to keep it here.";
      list.appendChild(li);
    }
    this.el.replaceChildren(head, list);
  }

  private renderNode(list: HTMLElement, node: { folders: Folder[]; sessions: SavedSession[] }) {
    for (const f of node.folders) {
      const li = document.createElement("li");
      li.className = "folder";
      const details = document.createElement("details");
      details.open = true;
      const summary = document.createElement("summary");
      summary.textContent = f.name;
      this.draggable(summary, f.id);
      this.dropTarget(summary, f.id);
      summary.appendChild(this.button("⇢", "Move to…", () => void this.askMove(f.id, f.name)));
      summary.appendChild(this.button("×", "Delete folder", () => void this.askDelete(f.id,
        `Delete the folder "${f.name}" and everything in it?`)));
      const inner = document.createElement("ul");
      this.renderNode(inner, f);
      details.append(summary, inner);
      li.appendChild(details);
      list.appendChild(li);
    }
    for (const s of node.sessions) {
      const li = document.createElement("li");
      li.className = "saved";
      li.tabIndex = 0;
      li.setAttribute("role", "treeitem");
      const r = s.request;
      li.title = r.protocol === "serial" ? `${r.serialPort} @ ${r.baud}` : `${r.protocol}://${r.host}:${r.port}`;
      const name = document.createElement("span");
      name.className = "name";
      name.textContent = s.name;
      const proto = document.createElement("span");
      proto.className = "proto";
      proto.textContent = r.protocol;
      li.append(proto, name,
        this.button("✎", "Edit", () => this.hooks.edit(s)),
        this.button("⇢", "Move to…", () => void this.askMove(s.id, s.name)),
        this.button("×", "Delete", () => void this.askDelete(s.id, `Delete "${s.name}"?`)));
      this.draggable(li, s.id);
      li.addEventListener("dblclick", () => this.hooks.open(s));
      li.addEventListener("keydown", (e) => { if (e.key === "Enter") this.hooks.open(s); });
      list.appendChild(li);
    }
  }

  private button(text: string, title: string, fn: () => void) {
    const b = document.createElement("button");
    b.className = "mini";
    b.textContent = text;
    b.title = title;
    b.addEventListener("click", (e) => { e.stopPropagation(); e.preventDefault(); fn(); });
    return b;
  }
}
