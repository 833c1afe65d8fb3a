// Colours what the highlight rules match in a terminal, as decorations over
// the cells: the bytes the device sent are written to the terminal as they
// came. Each parse looks only at the lines completed since the last one, and
// at most a screenful and a half of them, so a flood costs little.
import type { IBufferCell, IDecoration, IMarker, Terminal } from "@xterm/xterm";
import { matchLine, type Rule } from "./look";

// Past this many, the oldest decorations (long scrolled away) go.
const MAX_MARKS = 2000;

export interface Shown { text: string; color: string }

export class Highlighter {
  private rules: Rule[] = [];
  // The last line already looked at; it moves with the scrollback's trimming.
  private done: IMarker | null = null;
  private cell: IBufferCell | null = null;
  private marks: { deco: IDecoration; text: string; color: string }[] = [];

  constructor(private readonly term: Terminal) {
    term.onWriteParsed(() => this.scan());
  }

  setRules(rules: Rule[]) {
    this.rules = rules;
    for (const m of this.marks) m.deco.dispose();
    this.marks = [];
    // Start again from the top of the screen.
    this.done?.dispose();
    this.done = null;
    const b = this.term.buffer.active;
    if (rules.length && b.type === "normal" && b.baseY > 0) this.done = this.term.registerMarker(-b.cursorY - 1);
    this.scan();
  }

  // What is coloured now, for the page's tests.
  shown(): Shown[] {
    return this.marks.filter((m) => !m.deco.isDisposed).map(({ text, color }) => ({ text, color }));
  }

  private scan() {
    const b = this.term.buffer.active;
    if (!this.rules.length || b.type !== "normal") return;
    const cursor = b.baseY + b.cursorY;
    let from = this.done && !this.done.isDisposed && this.done.line >= 0 ? this.done.line + 1 : 0;
    if (from > cursor) from = cursor;
    from = Math.max(from, cursor - Math.ceil(this.term.rows * 1.5));
    for (let y = from; y < cursor; y++) this.line(y, cursor);
    if (from < cursor) {
      this.done?.dispose();
      this.done = this.term.registerMarker(-1);
    }
  }

  // One row: its text cell by cell, so that a wide character's two cells
  // still map a match to the right columns.
  private line(y: number, cursor: number) {
    const row = this.term.buffer.active.getLine(y);
    if (!row) return;
    let s = "";
    const col: number[] = [];
    const cell = this.cell ??= this.term.buffer.active.getNullCell();
    for (let x = 0; x < row.length; x++) {
      if (!row.getCell(x, cell)) continue;
      if (cell.getWidth() === 0) continue;
      const ch = cell.getChars() || " ";
      for (let i = 0; i < ch.length; i++) col.push(x);
      s += ch;
    }
    col.push(row.length);
    for (const m of matchLine(s.trimEnd(), this.rules)) {
      const marker = this.term.registerMarker(y - cursor);
      if (!marker) continue;
      const x = col[m.start], width = (m.end < col.length ? col[m.end] : row.length) - x;
      const deco = this.term.registerDecoration({ marker, x, width, foregroundColor: m.color });
      if (!deco) { marker.dispose(); continue; }
      deco.onDispose(() => marker.dispose());
      this.marks.push({ deco, text: s.slice(m.start, m.end), color: m.color });
    }
    if (this.marks.length > MAX_MARKS) {
      for (const m of this.marks.splice(0, this.marks.length - MAX_MARKS)) m.deco.dispose();
    }
  }
}
