// Colours what the highlight rules match in a terminal, as decorations over
// the cells: the bytes the device sent are written to the terminal as they
// came. Only rows on or near the screen carry decorations: every marker
// costs the terminal work on each scrolled line, so a flood would slow down
// with every match it ever showed. New rows are looked at once, when they
// are complete and on screen; rows scrolled back into view are looked at
// again.
import type { IBufferCell, IMarker, Terminal } from "@xterm/xterm";
import { matchLine, type Rule } from "./look";

export interface Shown { text: string; color: string }

interface Marked { marker: IMarker; marks: Shown[] }

export class Highlighter {
  private rules: Rule[] = [];
  // The last row already looked at; a marker, so it moves with the trimming
  // of the scrollback.
  private done: IMarker | null = null;
  private lines: Marked[] = [];
  private cell: IBufferCell | null = null;

  constructor(private readonly term: Terminal) {
    term.onWriteParsed(() => this.scan(false));
    // Output scrolls the screen line by line; one look per frame is enough,
    // at every row on screen only while the person is scrolled back (or
    // has just come back).
    term.onScroll(() => {
      if (this.frame) return;
      this.frame = requestAnimationFrame(() => {
        this.frame = 0;
        const b = this.term.buffer.active;
        const back = b.viewportY < b.baseY;
        this.scan(back || this.back);
        this.back = back;
      });
    });
  }
  private frame = 0;
  private quiet: ReturnType<typeof setTimeout> | undefined;
  private back = false;

  dispose() {
    cancelAnimationFrame(this.frame);
    clearTimeout(this.quiet);
    this.rules = [];
  }

  setRules(rules: Rule[]) {
    this.rules = rules;
    for (const l of this.lines) l.marker.dispose();
    this.lines = [];
    this.done?.dispose();
    this.done = null;
    this.scan(true);
  }

  // What is coloured now, top to bottom, for the page's tests.
  shown(): Shown[] {
    return this.lines.filter((l) => !l.marker.isDisposed).sort((a, b) => a.marker.line - b.marker.line)
      .flatMap((l) => l.marks);
  }

  // `all`: every complete row on screen; else only the rows new since the
  // last look.
  private scan(all: boolean) {
    const b = this.term.buffer.active;
    if (!this.rules.length || b.type !== "normal") return;
    const rows = this.term.rows;
    const top = b.viewportY;
    const cursor = b.baseY + b.cursorY;
    // Far from the screen, decorations go.
    this.lines = this.lines.filter((l) => {
      const y = l.marker.line;
      if (!l.marker.isDisposed && y >= top - rows && y < top + 2 * rows) return true;
      l.marker.dispose();
      return false;
    });
    let from = top;
    const known = this.done && !this.done.isDisposed && this.done.line >= 0 ? this.done.line + 1 : 0;
    if (!all) from = Math.max(top, known);
    const end = Math.min(top + rows, cursor);
    if (!all && cursor - known > rows) {
      clearTimeout(this.quiet);
      // A flood: more than a screen since the last frame. Nobody reads it
      // as it flies by, and every marker would slow it down; the screen is
      // looked at once the output pauses.
      this.quiet = setTimeout(() => this.scan(true), 150);
    } else if (from < end) {
      const marked = new Set(this.lines.map((l) => l.marker.line));
      for (let y = from; y < end; y++) if (!marked.has(y)) this.line(y, cursor);
    }
    if (cursor > 0 && (!this.done || this.done.isDisposed || this.done.line !== cursor - 1)) {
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
      if (!row.getCell(x, cell) || cell.getWidth() === 0) continue;
      const ch = cell.getChars() || " ";
      for (let i = 0; i < ch.length; i++) col.push(x);
      s += ch;
    }
    const found = matchLine(s.trimEnd(), this.rules);
    if (!found.length) return;
    col.push(row.length);
    const marker = this.term.registerMarker(y - cursor);
    if (!marker) return;
    const marks: Shown[] = [];
    for (const m of found) {
      const x = col[m.start];
      const deco = this.term.registerDecoration({ marker, x, width: col[m.end] - x, foregroundColor: m.color });
      if (deco) marks.push({ text: s.slice(m.start, m.end), color: m.color });
    }
    this.lines.push({ marker, marks });
  }
}
