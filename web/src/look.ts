// The terminal's look and the output highlights, as the settings and a
// profile give them. Pure functions: the tabs and the page apply the result.
import type { ConnectRequest, Settings } from "./records";

export const DEFAULT_FONT = 'Consolas, "Cascadia Mono", "DejaVu Sans Mono", "Liberation Mono", monospace';

export interface TermLook {
  fontFamily: string;
  fontSizePt: number;
  foreground: string;
  background: string;
  cursor: string;
  cursorBlink: boolean;
}

const text = (v: unknown) => (typeof v === "string" && v.trim() !== "" ? v : "");
const positive = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : 0);

// The settings' look with the profile's own values on top: an empty, zero
// or absent value in the profile leaves the setting in force.
export function termLook(settings: Settings, request?: ConnectRequest): TermLook {
  const r = request ?? ({} as ConnectRequest);
  return {
    fontFamily: text(r.fontFamily) || text(settings.fontFamily) || DEFAULT_FONT,
    fontSizePt: positive(r.fontSizePt) || positive(settings.fontSizePt) || 12,
    foreground: text(r.foreground) || text(settings.foreground) || "#00FF00",
    background: text(r.background) || text(settings.background) || "#000000",
    cursor: text(r.cursor) || text(settings.cursor) || "#00FF00",
    cursorBlink: settings.cursorBlink !== false,
  };
}

// The page's zoom: one decimal within 0.7..2.2; anything else is 1.
export function zoomOf(settings: Settings): number {
  const z = settings.zoom;
  if (typeof z !== "number" || !Number.isFinite(z) || z <= 0) return 1;
  return Math.min(2.2, Math.max(0.7, Math.round(z * 10) / 10));
}

// The sidebar's width in CSS pixels (before zoom), kept to what fits.
export const clampSidebar = (w: number) => Math.round(Math.min(640, Math.max(140, w)));
export function sidebarWidthOf(settings: Settings): number | null {
  const w = settings.sidebarWidth;
  return typeof w === "number" && Number.isFinite(w) && w > 0 ? clampSidebar(w) : null;
}

// Points to CSS pixels, scaled with the page's zoom.
export const fontPx = (pt: number, zoom: number) => Math.max(4, Math.round(pt * 4 / 3 * zoom));

export interface Rule { re: RegExp; color: string }
export interface Mark { start: number; end: number; color: string }

const HEX = /^#[0-9a-fA-F]{6}$/;

// Compiled once per settings change; a pattern that does not compile, or a
// rule without a usable colour, is left out rather than stopping the rest.
export function compileRules(rules: unknown): Rule[] {
  if (!Array.isArray(rules)) return [];
  const out: Rule[] = [];
  for (const r of rules) {
    if (!r || typeof r !== "object") continue;
    const { pattern, color } = r as { pattern?: unknown; color?: unknown };
    if (typeof pattern !== "string" || pattern === "" || typeof color !== "string" || !HEX.test(color)) continue;
    try {
      out.push({ re: new RegExp(pattern, "gi"), color });
    } catch {
      // A broken pattern colours nothing.
    }
  }
  return out;
}

// The stretches of one line that the rules colour, in order, never
// overlapping: an earlier rule keeps what it matched.
export function matchLine(line: string, rules: Rule[]): Mark[] {
  if (!rules.length || !line) return [];
  const found: Mark[] = [];
  for (const r of rules) {
    r.re.lastIndex = 0;
    let m: RegExpExecArray | null;
    while ((m = r.re.exec(line)) !== null) {
      if (m[0] === "") { r.re.lastIndex++; continue; }
      const start = m.index, end = start + m[0].length;
      if (!found.some((f) => start < f.end && end > f.start)) found.push({ start, end, color: r.color });
    }
  }
  return found.sort((a, b) => a.start - b.start);
}
