// Bundles the page into dist/ (or the folder given as the one argument):
// app.js and app.css from src/, beside the static index.html and style.css.
// First the command declarations are generated from the program's command
// table and the whole page is type-checked against them, so a page that
// sends a command a key the program does not take is not built.
// Run again, it rewrites the same files.
import { build } from "esbuild";
import { spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { writeContract } from "./contract.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const out = process.argv[2] ? resolve(process.argv[2]) : join(here, "dist");
writeContract();
const tsc = join(here, "node_modules", "typescript", "bin", "tsc");
const checked = spawnSync(process.execPath, [tsc, "--noEmit", "-p", here], { stdio: "inherit" });
if (checked.status !== 0) throw new Error("The page does not type-check; it was not built.");
rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });
const result = await build({
  entryPoints: { app: join(here, "src", "main.ts") },
  outdir: out,
  bundle: true,
  format: "esm",
  target: "es2020",
  minify: true,
  sourcemap: false,
  // The notices go whole into licenses.txt below, not comment by comment.
  legalComments: "none",
  metafile: true,
  logLevel: "warning",
});

// licenses.txt: each package the bundle holds code of, with its version and
// its licence file as the package ships it.
const packages = new Set();
for (const input of Object.keys(result.metafile.inputs)) {
  const m = input.match(/node_modules\/((?:@[^/]+\/)?[^/]+)\//);
  if (m) packages.add(m[1]);
}
const notices = ["The page bundles the packages below; their licences follow.\n"];
for (const name of [...packages].sort()) {
  const dir = join(here, "node_modules", name);
  const meta = JSON.parse(readFileSync(join(dir, "package.json"), "utf8"));
  const file = ["LICENSE", "LICENSE.md", "LICENSE.txt", "license"].map((f) => join(dir, f)).find((f) => existsSync(f));
  if (!file) throw new Error(`${name} ships no licence file; the page cannot be bundled without its notice.`);
  notices.push(`\n${"=".repeat(78)}\n${name} ${meta.version} (${meta.license ?? "see below"})\n${"=".repeat(78)}\n` +
    readFileSync(file, "utf8"));
}
writeFileSync(join(out, "licenses.txt"), notices.join(""));
for (const f of ["index.html", "style.css"]) copyFileSync(join(here, f), join(out, f));
