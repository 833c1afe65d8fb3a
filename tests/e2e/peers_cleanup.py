"""Nothing outlives a test: peers stop with their handle, with the
supervisor's standard input, and by themselves when the test that started
them dies without cleaning up."""
import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402


def wait_gone(pids, timeout=5.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if not any(peers.alive(p) for p in pids):
            return True
        time.sleep(0.05)
    return False


class Cleanup(unittest.TestCase):
    def test_stopping_sshd_ends_its_open_sessions_too(self):
        peers.need_programs("/usr/sbin/sshd", "ssh")
        srv = peers.sshd()
        client = subprocess.Popen(
            ["ssh", "-p", str(srv.port), "-i", srv.key, "-o", "BatchMode=yes",
             "-o", f"UserKnownHostsFile={srv.known_hosts}", f"{srv.user}@127.0.0.1",
             "echo up; exec sleep 60"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            self.assertEqual(client.stdout.readline(), b"up\n")
            ours = peers.processes_mentioning(srv.dir)
            session = peers.peer_common.descendants(srv.pid)   # sshd's per-connection processes
            self.assertTrue(ours and session, (ours, session))
            srv.stop()
            self.assertTrue(wait_gone(ours + session), "sshd or its session still running")
            self.assertEqual(client.wait(timeout=10), 255)   # the server went away
            self.assertFalse(os.path.exists(srv.dir))
        finally:
            client.kill()
            client.wait()
            srv.stop()

    def test_supervisor_stops_its_peer_when_its_input_closes(self):
        sup = subprocess.Popen([peers.PYTHON, os.path.join(peers.PEERS_DIR, "peers.py"), "devsim",
                                "--mode", "junos"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               start_new_session=True)
        info = json.loads(sup.stdout.readline())
        self.assertEqual(info["supervisor_pid"], sup.pid)
        with peers.TelnetClient(info["host"], info["port"]) as c:
            c.read_until(b"user@r1> ")
        self.assertTrue(peers.alive(info["pid"]))
        sup.stdin.close()
        self.assertEqual(sup.wait(timeout=5), 0)
        sup.stdout.close()
        self.assertTrue(wait_gone([info["pid"]]))
        self.assertFalse(os.path.exists(os.path.dirname(info["journal"])))

    def test_peers_end_by_themselves_when_their_test_is_killed(self):
        # A test that is killed outright runs no clean-up at all.
        crasher = subprocess.Popen([peers.PYTHON, "-c", f"""
import os, sys, json, signal
sys.path.insert(0, {peers.PEERS_DIR!r})
import peers
dev = peers.devsim("--mode", "linux")
pty = peers.pty_pair()
print(json.dumps([dev.pid, pty.pid, pty.dir, os.path.dirname(dev.journal.path)]), flush=True)
os.kill(os.getpid(), signal.SIGKILL)
"""], stdout=subprocess.PIPE)
        dev_pid, socat_pid, pty_dir, dev_dir = json.loads(crasher.stdout.readline())
        crasher.wait()
        crasher.stdout.close()
        self.assertTrue(wait_gone([dev_pid, socat_pid]), "a peer outlived its test")
        self.assertEqual(peers.processes_mentioning(pty_dir), [])
        # Their temp dirs go with them (the peers' pids are gone, not their
        # clean-up still running).
        end = time.monotonic() + 3
        while (os.path.exists(pty_dir) or os.path.exists(dev_dir)) and time.monotonic() < end:
            time.sleep(0.05)
        self.assertFalse(os.path.exists(pty_dir))
        self.assertFalse(os.path.exists(dev_dir))


if __name__ == "__main__":
    unittest.main()
