"""The private Secret Service: a secret stored through it reads back, and
the bus and daemon are gone once the fixture stops."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402


class Keyring(unittest.TestCase):
    def test_store_lookup_clear_and_nothing_left(self):
        kr = peers.keyring()
        try:
            env = kr.env
            attrs = ["service", "quivenly-test", "account", "alice"]
            subprocess.run(["secret-tool", "store", "--label=t", *attrs], input=b"s3cr3t", env=env,
                           check=True, timeout=10)
            look = subprocess.run(["secret-tool", "lookup", *attrs], env=env,
                                  stdout=subprocess.PIPE, timeout=10)
            self.assertEqual(look.stdout, b"s3cr3t")
            subprocess.run(["secret-tool", "clear", *attrs], env=env, check=True, timeout=10)
            look = subprocess.run(["secret-tool", "lookup", *attrs], env=env,
                                  stdout=subprocess.PIPE, timeout=10)
            self.assertEqual((look.returncode, look.stdout), (1, b""))
            pids = [kr.pid, kr.bus_pid]
        finally:
            kr.stop()
        self.assertFalse(any(peers.alive(p) for p in pids))
        self.assertEqual(peers.processes_mentioning(kr.dir), [])
        self.assertFalse(os.path.exists(kr.dir))


if __name__ == "__main__":
    unittest.main()
