"""The window's page in headless Chromium (web/test/browser, playwright-core):
the page built from web/src into a fresh folder, served on loopback with the
window's headers, and driven through the window's own bridge script over a
recording stand-in for the program. Checks the start order and the splash,
every prompt's answer, Escape, the close flow, 1,000 data events in the
terminal and the re-attach's replay."""
import os
import shutil
import subprocess
import sys
import tempfile

WEB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web")
REQUIRED = os.environ.get("QUIVENLY_TEST_REQUIRE_PEERS") == "1"


def fail(text):
    print(text, file=sys.stderr)
    sys.exit(1)


if __name__ == "__main__":
    chromium = shutil.which("chromium")
    if not chromium:
        if REQUIRED:
            fail("missing: chromium (apt-get install chromium)")
        print("SKIP: the page's browser test needs Chromium (apt-get install chromium)", file=sys.stderr)
        sys.exit(77)
    node = shutil.which("node")
    if not node:
        fail("The page's browser test needs node: run scripts/test, or apt-get install nodejs npm.")
    for package in ("playwright-core", "esbuild"):
        if not os.path.isdir(os.path.join(WEB, "node_modules", package)):
            fail(f"web/node_modules has no {package}: run scripts/test, or npm ci in web/.")
    with tempfile.TemporaryDirectory(prefix="qv-page-") as out:
        built = subprocess.run([node, os.path.join(WEB, "build.mjs"), out], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, timeout=60)
        if built.returncode != 0:
            sys.stdout.write(built.stdout.decode(errors="replace"))
            fail("The page did not build.")
        env = dict(os.environ, QUIVENLY_CHROMIUM=chromium, QUIVENLY_PAGE_DIR=out)
        r = subprocess.run([node, "--test-reporter=tap", os.path.join(WEB, "test", "browser", "page_browser.mjs")],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=110, env=env)
        sys.stdout.write(r.stdout.decode(errors="replace"))
        sys.exit(0 if r.returncode == 0 else 1)
