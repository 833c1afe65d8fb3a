"""The third-party notices the program ships: NOTICE beside the binary holds
the copyright and licence of every library it links, loads or compiles in,
and the page's licenses.txt those of every package its bundle holds."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BIN = os.environ.get("QUIVENLY_BIN", "")
WEB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web")

# A line of each library's own notice, as its package states it.
LIBRARIES = {
    "libssh-4": "libssh", "libssl3": "OpenSSL", "libcurl4": "curl", "libsecret-1-0": "libsecret",
    "libre2-9": "re2", "libfmt9": "fmt", "nlohmann-json3-dev": "nlohmann", "libasio-dev": "asio",
    "libwebkit2gtk-4.1-0": "WebKit", "libgtk-3-0": "GTK", "libayatana-appindicator3-1": "ayatana",
    "libkeybinder-3.0-0": "keybinder", "libbrotli1": "brotli", "libargon2-1": "argon2",
}


class NoticeTests(unittest.TestCase):
    def test_notice_beside_the_program_names_every_library_with_its_licence(self):
        path = os.path.join(os.path.dirname(BIN), "NOTICE")
        self.assertTrue(os.path.isfile(path), path)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for pkg, word in LIBRARIES.items():
            start = text.find(f"\n{pkg}\n")
            self.assertGreaterEqual(start, 0, pkg)
            self.assertIn(word.lower(), text[start:start + 400000].lower(), pkg)
        # The texts the notices only point to come along, once each.
        for licence in ("Apache License", "GNU LESSER GENERAL PUBLIC LICENSE"):
            self.assertIn(licence, text)
        self.assertEqual(text.count("The licence text LGPL-2.1\n"), 1)
        self.assertNotIn("was not found", text)

    def test_the_page_ships_the_licence_of_every_package_it_bundles(self):
        node = shutil.which("node")
        if not node or not os.path.isdir(os.path.join(WEB, "node_modules", "esbuild")):
            self.skipTest("the page build needs node and web/node_modules")
        with tempfile.TemporaryDirectory(prefix="qv-notices-") as out:
            subprocess.run([node, os.path.join(WEB, "build.mjs"), out], check=True, timeout=60,
                           stdout=subprocess.DEVNULL)
            with open(os.path.join(out, "licenses.txt"), encoding="utf-8") as f:
                text = f.read()
        with open(os.path.join(WEB, "package.json")) as f:
            deps = json.load(f)["dependencies"]
        for name, version in deps.items():
            self.assertIn(f"\n{name} {version} (MIT)\n", text)
        self.assertGreaterEqual(text.count("Permission is hereby granted, free of charge"), len(deps))
        self.assertIn("The xterm.js authors", text)
        # And the page the program packs holds it.
        packed = os.path.join(os.path.dirname(BIN), "packed_page.cpp")
        if os.path.isfile(packed) and os.path.isfile(os.path.join(WEB, "dist", "index.html")):
            with open(packed, encoding="utf-8", errors="replace") as f:
                self.assertIn("licenses.txt", f.read())


if __name__ == "__main__":
    if not BIN:
        print("SKIP: QUIVENLY_BIN is not set", file=sys.stderr)
        sys.exit(77)
    unittest.main()
