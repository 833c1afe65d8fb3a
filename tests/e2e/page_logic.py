"""The window's page logic under Node (web/test): the quick-connect grammar,
the connect form, what the session tree keeps and the settings form."""
import os
import shutil
import subprocess
import sys

WEB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web")

if __name__ == "__main__":
    node = shutil.which("node")
    if not node or not os.path.exists(os.path.join(WEB, "node_modules", "esbuild")):
        if os.environ.get("QUIVENLY_TEST_REQUIRE_PEERS") == "1":
            print("missing: node or the page's packages (npm ci in web/)", file=sys.stderr)
            sys.exit(1)
        print("SKIP: the page tests need node and web/node_modules (npm ci in web/)", file=sys.stderr)
        sys.exit(77)
    r = subprocess.run([node, os.path.join(WEB, "test", "run.mjs")], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=110)
    sys.stdout.write(r.stdout.decode(errors="replace"))
    sys.exit(0 if r.returncode == 0 else 1)
