# Sourced by scripts/run and scripts/test: builds the window's page into
# web/dist (installing Node from Debian when it is missing), so the program
# build packs it. Runs npm ci only when the lock file changed, and the
# bundler only when a page source, or the command table the page's
# declarations are generated from, is newer than the output.

QV_PAGE_PACKAGES=(nodejs npm)

qv_build_page() {
  local root=$1 web=$1/web
  [[ -f $web/package.json ]] || return 0
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    qv_ensure_packages "${QV_PAGE_PACKAGES[@]}"
  fi
  if [[ ! -f $web/node_modules/.package-lock.json || $web/package-lock.json -nt $web/node_modules/.package-lock.json ]]; then
    (cd "$web" && npm ci --no-audit --no-fund --loglevel=error) >&2
  fi
  local newest
  newest=$(find "$web/src" "$web/index.html" "$web/style.css" "$web/build.mjs" "$web/contract.mjs" \
             "$web/package-lock.json" "$root/app/tools/page_contract.cpp" "$root/app/src/bridge/command_table.cpp" \
             "$root/app/src/bridge/command_table.hpp" -newer "$web/dist/index.html" -print -quit 2>/dev/null || true)
  if [[ ! -f $web/dist/index.html || -n $newest ]]; then
    (cd "$web" && node build.mjs) >&2
  fi
}
