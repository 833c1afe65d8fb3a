#!/usr/bin/env python3
"""Writes NOTICE: the copyright and licence texts of every library the
program links, loads at run time or compiles in (the Debian package's
copyright file of each), then once each the common licence texts they refer
to. Usage: notice.py OUTPUT PACKAGE..."""
import os
import re
import sys

DOC = "/usr/share/doc"
COMMON = "/usr/share/common-licenses"


def main(out, packages):
    parts = ["Quivenly includes or uses the libraries below. Their copyright notices and\n"
             "licences follow, as their packages state them; the licence texts they name\n"
             "come after them, once each.\n"]
    seen = {}
    common = []
    missing = []
    for pkg in packages:
        path = os.path.join(DOC, pkg, "copyright")
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            missing.append(pkg)
            parts.append(f"\n{'=' * 78}\n{pkg}\n{'=' * 78}\n(The copyright file of this package was not found "
                         f"where this file was made; see the package's own copyright file.)\n")
            continue
        if text in seen:
            parts.append(f"\n{'=' * 78}\n{pkg}\n{'=' * 78}\nThe same notice as {seen[text]} above.\n")
            continue
        seen[text] = pkg
        parts.append(f"\n{'=' * 78}\n{pkg}\n{'=' * 78}\n{text}")
        for name in re.findall(r"/usr/share/common-licenses/([A-Za-z0-9.+\-]+)", text):
            name = name.rstrip(".")
            if name not in common and os.path.isfile(os.path.join(COMMON, name)):
                common.append(name)
    for name in common:
        with open(os.path.join(COMMON, name), encoding="utf-8", errors="replace") as f:
            parts.append(f"\n{'=' * 78}\nThe licence text {name}\n{'=' * 78}\n{f.read()}")
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("".join(parts))
    os.replace(tmp, out)
    if missing:
        print("notice.py: no copyright file for " + ", ".join(missing), file=sys.stderr)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2:])
