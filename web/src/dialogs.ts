// Modal dialogs on a stack: the top one holds the keyboard, Escape (the
// window's "quivenly-escape") closes it as its cancel would.
// A checkbox reads as "yes" when ticked and "" when not.
export interface Field { name: string; label: string;
  type?: "text" | "password" | "number" | "select" | "textarea" | "checkbox";
  value?: string; options?: { value: string; label: string }[]; placeholder?: string }
export interface Action { label: string; value: string; primary?: boolean; danger?: boolean }
export interface DialogSpec { title: string; lines?: string[]; fields?: Field[]; actions: Action[];
  cancel: string; className?: string; onChange?: (form: HTMLFormElement) => void;
  // The action whose button has the focus at first, instead of the first
  // field or the main button.
  focus?: string;
  // Lines shown as they are, in a block of their own under `lines`, and
  // sentences after it.
  block?: string[];
  after?: string[];
  // A sentence keeps the dialog open with it shown; null lets it close.
  validate?: (values: Record<string, string>) => string | null }
export interface DialogResult { action: string; values: Record<string, string> }

interface Open { el: HTMLElement; finish: (action: string) => void }
const stack: Open[] = [];

export function dialogOpen(): boolean { return stack.length > 0; }

export function closeTop(): boolean {
  const top = stack[stack.length - 1];
  if (!top) return false;
  top.finish(top.el.dataset.cancel ?? "cancel");
  return true;
}

export interface Shown { result: Promise<DialogResult>; close: (action: string) => void; form: HTMLFormElement }

// Told of each dialog that opens (by its kind, never its text), for the log.
let opened: ((kind: string) => void) | null = null;
export function onDialogOpen(fn: (kind: string) => void) { opened = fn; }

export function showDialog(spec: DialogSpec): Shown {
  const host = document.getElementById("dialogs")!;
  const back = document.createElement("div");
  back.className = "backdrop";
  back.dataset.cancel = spec.cancel;
  const form = document.createElement("form");
  form.className = "dialog " + (spec.className ?? "");
  form.setAttribute("role", "dialog");
  form.setAttribute("aria-modal", "true");
  const h = document.createElement("h2");
  h.textContent = spec.title;
  form.appendChild(h);
  for (const line of spec.lines ?? []) {
    const p = document.createElement("p");
    p.textContent = line;
    form.appendChild(p);
  }
  if (spec.block?.length) {
    const pre = document.createElement("pre");
    pre.className = "block";
    pre.textContent = spec.block.join("\n");
    form.appendChild(pre);
  }
  for (const line of spec.after ?? []) {
    const p = document.createElement("p");
    p.textContent = line;
    form.appendChild(p);
  }
  for (const f of spec.fields ?? []) {
    const label = document.createElement("label");
    const span = document.createElement("span");
    span.textContent = f.label;
    let input: HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement;
    if (f.type === "textarea") {
      const ta = document.createElement("textarea");
      ta.spellcheck = false;
      ta.rows = 10;
      input = ta;
    } else if (f.type === "select") {
      const sel = document.createElement("select");
      for (const o of f.options ?? []) {
        const opt = document.createElement("option");
        opt.value = o.value;
        opt.textContent = o.label;
        sel.appendChild(opt);
      }
      input = sel;
    } else {
      const inp = document.createElement("input");
      inp.type = f.type ?? "text";
      inp.spellcheck = false;
      inp.autocomplete = "off";
      if (f.placeholder) inp.placeholder = f.placeholder;
      input = inp;
    }
    input.name = f.name;
    if (f.type === "checkbox") (input as HTMLInputElement).checked = f.value === "yes";
    else if (f.value !== undefined) input.value = f.value;
    label.append(span, input);
    form.appendChild(label);
  }
  const error = document.createElement("p");
  error.className = "error";
  error.hidden = true;
  form.appendChild(error);
  const row = document.createElement("div");
  row.className = "actions";
  const submitValue = spec.actions.find((a) => a.primary)?.value ?? spec.actions[0]?.value ?? spec.cancel;
  for (const a of spec.actions) {
    const b = document.createElement("button");
    b.type = a.primary ? "submit" : "button";
    b.textContent = a.label;
    b.dataset.action = a.value;
    if (a.primary) b.classList.add("primary");
    if (a.danger) b.classList.add("danger");
    if (!a.primary) b.addEventListener("click", () => finish(a.value));
    row.appendChild(b);
  }
  form.appendChild(row);
  back.appendChild(form);
  host.appendChild(back);
  const before = document.activeElement as HTMLElement | null;

  let resolve!: (r: DialogResult) => void;
  const result = new Promise<DialogResult>((r) => { resolve = r; });
  const entry: Open = { el: back, finish: (a) => finish(a) };
  let done = false;
  function values(): Record<string, string> {
    const out: Record<string, string> = {};
    for (const el of Array.from(form.elements)) {
      const named = el as HTMLInputElement;
      if (named.name) out[named.name] = named.type === "checkbox" ? (named.checked ? "yes" : "") : named.value;
    }
    return out;
  }
  function finish(action: string) {
    if (done) return;
    done = true;
    const i = stack.indexOf(entry);
    if (i >= 0) stack.splice(i, 1);
    back.remove();
    before?.focus?.();
    resolve({ action, values: values() });
  }
  form.addEventListener("submit", (e) => {
    e.preventDefault();
    const problem = spec.validate ? spec.validate(values()) : null;
    if (problem) { setDialogError(form, problem); return; }
    finish(submitValue);
  });
  if (spec.onChange) form.addEventListener("change", () => spec.onChange!(form));
  stack.push(entry);
  // The first field, else the main button, so Enter does the usual thing.
  // Looked for at the first frame: a caller may add its fields after this
  // returns (a long form must open at its top, not at the button).
  requestAnimationFrame(() => {
    const chosen = spec.focus === undefined ? null
      : Array.from(form.querySelectorAll<HTMLElement>("button")).find((b) => b.dataset.action === spec.focus) ?? null;
    const first = chosen ?? form.querySelector<HTMLElement>("input, select, textarea") ??
      form.querySelector<HTMLElement>("button.primary") ?? form.querySelector<HTMLElement>("button");
    first?.focus();
    opened?.(spec.className || "dialog");
  });
  return { result, close: finish, form };
}

export function setDialogError(form: HTMLFormElement, text: string) {
  const e = form.querySelector<HTMLElement>(".error");
  if (!e) return;
  e.textContent = text;
  e.hidden = !text;
}

// A key a dialog or menu takes never reaches a terminal. Escape closes the
// top dialog as soon as it is pressed, and the window's own Escape signal for
// that same press ("quivenly-escape", which may come before or after the key
// itself) closes nothing more; the rest of a key whose press a dialog took
// (its keypress and release, once the dialog has gone) is dropped.
const SAME_PRESS_MS = 400;
let keyEscapeAt = -1e9;
let windowEscapeAt = -1e9;
let taken = false;
let extraClose: (() => boolean) | null = null;

// Another layer Escape closes when no dialog is open (a menu).
export function onEscapeClose(close: () => boolean) { extraClose = close; }

function block(e: Event) { e.preventDefault(); e.stopImmediatePropagation(); }
function inDialog(t: EventTarget | null) { return t instanceof Element && !!t.closest("#dialogs, .menu"); }

export function installKeyGuard(doc: Document = document) {
  doc.addEventListener("keydown", (e) => {
    taken = inDialog(e.target);
    if (e.key !== "Escape") return;
    const now = performance.now();
    if (stack.length > 0 || extraClose?.()) {
      if (stack.length > 0) closeTop();
      keyEscapeAt = now;
      taken = true;
      block(e);
    } else if (now - windowEscapeAt < SAME_PRESS_MS) {
      windowEscapeAt = -1e9;
      block(e);
    }
  }, true);
  const rest = (e: KeyboardEvent) => {
    if (!taken) return;
    if (e.type === "keyup") taken = false;
    if (!inDialog(e.target)) block(e);
  };
  doc.addEventListener("keypress", rest, true);
  doc.addEventListener("keyup", rest, true);
}

// The window's Escape signal: `close` closes what it can (true when it
// closed something); nothing happens when the key already did it.
export function windowEscape(close: () => boolean) {
  const now = performance.now();
  if (now - keyEscapeAt < SAME_PRESS_MS) { keyEscapeAt = -1e9; return; }
  if (close()) windowEscapeAt = now;
}
