// A read-only look into the terminals for the page's browser tests, which
// cannot read a WebGL canvas. Off unless the harness sets
// `window.__QUIVENLY_TEST_HOOKS` before the page starts; the window never
// does, and the hook only reads what the page already shows.
import type { Terminal } from "@xterm/xterm";
import type { Shown } from "./highlight";

export interface TerminalProbe {
  // The whole buffer, scrollback included: wrapped rows joined, each line's
  // trailing blanks and the blank lines at the end left out.
  text(id: string): string | null;
  // Resolves once every write handed to the terminal so far is parsed.
  settled(id: string): Promise<void>;
  // The look the terminal was given, as its options hold it.
  look(id: string): { fontFamily: string; fontSize: number; cursorBlink: boolean;
    foreground: string; background: string; cursor: string } | null;
  // The stretches the highlight rules colour now.
  highlights(id: string): Shown[] | null;
}

declare global {
  interface Window { __QUIVENLY_TEST_HOOKS?: boolean; __quivenlyTerminals?: TerminalProbe }
}

export function exposeTerminals(find: (id: string) => Terminal | undefined,
                                highlights: (id: string) => Shown[] | null) {
  if (window.__QUIVENLY_TEST_HOOKS !== true) return;
  window.__quivenlyTerminals = Object.freeze({
    text(id: string) {
      const t = find(id);
      if (!t) return null;
      const b = t.buffer.active;
      const lines: string[] = [];
      for (let i = 0; i < b.length; i++) {
        const line = b.getLine(i);
        if (!line) continue;
        // A row that goes on in the next one keeps its blanks.
        const s = line.translateToString(!b.getLine(i + 1)?.isWrapped);
        if (line.isWrapped && lines.length) lines[lines.length - 1] += s; else lines.push(s);
      }
      while (lines.length && lines[lines.length - 1] === "") lines.pop();
      return lines.join("\n");
    },
    look(id: string) {
      const o = find(id)?.options;
      if (!o) return null;
      return { fontFamily: String(o.fontFamily), fontSize: Number(o.fontSize), cursorBlink: !!o.cursorBlink,
        foreground: String(o.theme?.foreground), background: String(o.theme?.background),
        cursor: String(o.theme?.cursor) };
    },
    highlights,
    settled(id: string) {
      const t = find(id);
      return new Promise<void>((resolve) => (t ? t.write("", resolve) : resolve()));
    },
  });
}
