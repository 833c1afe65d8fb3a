// The page's own right-click menu: a short list of actions at the pointer,
// closed by a choice, a click elsewhere or Escape. The web view's own menu
// (back, reload, inspect) never shows.
export interface MenuItem { label: string; hint?: string; run: () => void; disabled?: boolean }

let open: HTMLElement | null = null;
let before: HTMLElement | null = null;

// The focus goes back where it was (the terminal) before the menu opened.
export function closeMenu(): boolean {
  if (!open) return false;
  open.remove();
  open = null;
  before?.focus?.();
  before = null;
  return true;
}

export function showMenu(x: number, y: number, items: MenuItem[], log?: (kind: string) => void) {
  closeMenu();
  before = document.activeElement as HTMLElement | null;
  const el = document.createElement("div");
  el.className = "menu";
  el.setAttribute("role", "menu");
  for (const item of items) {
    const b = document.createElement("button");
    b.type = "button";
    b.setAttribute("role", "menuitem");
    b.dataset.item = item.label;
    b.disabled = !!item.disabled;
    const name = document.createElement("span");
    name.textContent = item.label;
    b.appendChild(name);
    if (item.hint) {
      const k = document.createElement("kbd");
      k.textContent = item.hint;
      b.appendChild(k);
    }
    // The click that chooses runs after the menu is gone, so the action's
    // focus (a terminal, a dialog) stays where it puts it.
    b.addEventListener("mousedown", (e) => e.preventDefault());
    b.addEventListener("click", () => { closeMenu(); item.run(); });
    el.appendChild(b);
  }
  document.body.appendChild(el);
  // Kept inside the window.
  const r = el.getBoundingClientRect();
  el.style.left = `${Math.max(0, Math.min(x, window.innerWidth - r.width - 2))}px`;
  el.style.top = `${Math.max(0, Math.min(y, window.innerHeight - r.height - 2))}px`;
  open = el;
  // The keyboard works it too: the arrows move, Enter chooses.
  const buttons = () => Array.from(el.querySelectorAll<HTMLButtonElement>("button:not(:disabled)"));
  el.addEventListener("keydown", (e) => {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    e.preventDefault();
    const all = buttons();
    const i = all.indexOf(document.activeElement as HTMLButtonElement);
    all[(i + (e.key === "ArrowDown" ? 1 : all.length - 1)) % all.length]?.focus();
  });
  buttons()[0]?.focus();
  log?.("menu");
}

// Any press outside the menu closes it.
document.addEventListener("mousedown", (e) => {
  if (open && !(e.target instanceof Node && open.contains(e.target))) closeMenu();
}, true);
window.addEventListener("blur", () => closeMenu());
