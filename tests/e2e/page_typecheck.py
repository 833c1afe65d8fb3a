"""The window's page type-checks: every bridge call's argument keys against
the declarations generated from the program's command table, and every
event's fields against the page's records."""
import os
import shutil
import subprocess
import sys

WEB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web")
TSC = os.path.join(WEB, "node_modules", "typescript", "bin", "tsc")

if __name__ == "__main__":
    node = shutil.which("node")
    if not node or not os.path.exists(TSC):
        if os.environ.get("QUIVENLY_TEST_REQUIRE_PEERS") == "1":
            print("missing: node or the page's packages (npm ci in web/)", file=sys.stderr)
            sys.exit(1)
        print("SKIP: the page check needs node and web/node_modules (npm ci in web/)", file=sys.stderr)
        sys.exit(77)
    generated = subprocess.run([node, os.path.join(WEB, "contract.mjs")], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, timeout=110)
    if generated.returncode != 0:
        sys.stdout.write(generated.stdout.decode(errors="replace"))
        sys.exit(1)
    r = subprocess.run([node, TSC, "--noEmit", "-p", WEB], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       timeout=110)
    sys.stdout.write(r.stdout.decode(errors="replace"))
    sys.exit(0 if r.returncode == 0 else 1)
