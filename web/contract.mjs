// The page contract from the program's command table: builds the small
// printer app/tools/page_contract.cpp with the host's C++ compiler (again
// only when its sources changed) and runs it. writeContract() keeps
// src/generated/commands.ts, the declarations the bridge type-checks
// against; pageContract() is the table as the browser test checks calls.
// Run as a script, it writes the declarations.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, renameSync, statSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..");
const SOURCES = ["app/tools/page_contract.cpp", "app/src/bridge/command_table.cpp", "app/src/bridge/command_table.hpp"]
  .map((f) => join(root, f));
const TOOL = join(here, "node_modules", ".cache", "quivenly", "page_contract");
export const DECLARATIONS = join(here, "src", "generated", "commands.ts");

function run(cmd, args) {
  const r = spawnSync(cmd, args, { encoding: "utf8", maxBuffer: 1 << 24 });
  if (r.error) throw new Error(`${cmd} could not run: ${r.error.message}`);
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(" ")} failed:\n${r.stderr}${r.stdout}`);
  return r.stdout;
}

// Several page builds may run at once (the tests do): each compiles to a
// name of its own and renames it into place.
function tool() {
  const built = existsSync(TOOL) ? statSync(TOOL).mtimeMs : 0;
  if (SOURCES.some((f) => statSync(f).mtimeMs > built)) {
    mkdirSync(dirname(TOOL), { recursive: true });
    const out = `${TOOL}.${process.pid}`;
    run(process.env.CXX || "c++", ["-std=c++20", "-O1", "-Wall", "-Wextra", "-Werror", "-I", join(root, "app", "src"),
      "-o", out, SOURCES[0], SOURCES[1]]);
    renameSync(out, TOOL);
  }
  return TOOL;
}

// Written only when it changed, so an unchanged table leaves the page build
// up to date.
export function writeContract() {
  const text = run(tool(), ["--typescript"]);
  if (existsSync(DECLARATIONS) && readFileSync(DECLARATIONS, "utf8") === text) return;
  mkdirSync(dirname(DECLARATIONS), { recursive: true });
  const tmp = `${DECLARATIONS}.${process.pid}`;
  writeFileSync(tmp, text);
  renameSync(tmp, DECLARATIONS);
}

// { command: { key: "type" | "?type" } } for every row of the table.
export function pageContract() {
  return JSON.parse(run(tool(), ["--json"]));
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) writeContract();
