"""Store and log files that are not what they should be, planted in a fresh
configuration folder: a FIFO in place of settings.json, known_hosts.json or
quivenly.log must neither hold the program nor be read, and a settings file
far over its size limit is refused before it is read and kept whole when
the settings are written again."""
import json
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import urllib.request

sys.path.insert(0, os.environ.get("QUIVENLY_PEERS_DIR")
                or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers  # noqa: E402

BIN = os.environ.get("QUIVENLY_BIN", "quivenly")
NOT_REGULAR = "{} is not a regular file, so Quivenly did not open it. Replace it with a file, or remove it."


class Folder:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="qv-store-")
        self.cfg = os.path.join(self.dir, "cfg")
        self.logs = os.path.join(self.dir, "logs")
        os.makedirs(self.cfg)
        os.makedirs(self.logs)

    def env(self):
        env = dict(os.environ, QUIVENLY_CONFIG_DIR=self.cfg, QUIVENLY_LOG_DIR=self.logs, HOME=self.dir,
                   QUIVENLY_API_TOKEN="store-test-token")
        for k in ("SSH_AUTH_SOCK", "QUIVENLY_PASSWORD", "QUIVENLY_KNOWN_HOSTS"):
            env.pop(k, None)
        return env

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def headless_first_line(folder, timeout=15, then=None):
    """Starts headless, returns its first output line and its standard error;
    `then(port)` runs against it before it stops."""
    proc = subprocess.Popen([BIN, "--headless", "--port", "0", "--json"], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=folder.env(),
                            start_new_session=True)
    try:
        import select
        r, _, _ = select.select([proc.stdout], [], [], timeout)
        line = proc.stdout.readline() if r else b""
        if line and then:
            then(json.loads(line)["port"])
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            _, err = proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            _, err = proc.communicate()
    return line.decode(), err.decode(errors="replace")


class Fifos(unittest.TestCase):
    def test_a_fifo_in_place_of_a_store_or_log_file_is_refused_not_waited_on(self):
        def open_session(port):
            # Opening a session writes a line to the program log.
            with peers.devsim("--mode", "ios", "--privileged") as dev:
                req = urllib.request.Request(
                    f"http://127.0.0.1:{port}/v1/sessions", method="POST",
                    data=json.dumps({"protocol": "telnet", "host": "127.0.0.1", "port": dev.port,
                                     "logEnabled": False}).encode(),
                    headers={"Authorization": "Bearer store-test-token"})
                with urllib.request.urlopen(req, timeout=20) as r:
                    self.assertEqual(r.status, 200)

        for where, name in (("cfg", "settings.json"), ("logs", "quivenly.log")):
            with self.subTest(name):
                f = Folder()
                try:
                    path = os.path.join(getattr(f, where), name)
                    os.mkfifo(path)
                    line, err = headless_first_line(f, then=open_session)
                    self.assertIn('"port"', line, err)
                    self.assertIn(NOT_REGULAR.format(path), err)
                finally:
                    f.remove()

    def test_a_fifo_known_hosts_file_does_not_stall_an_ssh_run(self):
        f = Folder()
        try:
            with peers.sshd() as srv:
                path = os.path.join(f.cfg, "known_hosts.json")
                os.mkfifo(path)
                r = subprocess.run([BIN, "exec", "--host", srv.host, "--port", str(srv.port), "--user", srv.user,
                                    "--password", srv.password, "--trust-host-key", "echo store-ok"],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=f.env(), timeout=40)
                err = r.stderr.decode(errors="replace")
                self.assertEqual(r.returncode, 0, err)
                self.assertIn("store-ok", r.stdout.decode(errors="replace"))
                self.assertIn(NOT_REGULAR.format(path), err)
                # The FIFO was set aside, and the trusted key saved in a real file.
                with open(path) as kh:
                    self.assertIn(srv.host, kh.read())
                self.assertTrue(any(n.startswith("known_hosts.bad-") for n in os.listdir(f.cfg)))
        finally:
            f.remove()


class LargeFiles(unittest.TestCase):
    def test_a_huge_settings_file_is_refused_before_it_is_read_and_kept(self):
        f = Folder()
        try:
            path = os.path.join(f.cfg, "settings.json")
            # Valid JSON, 100 MB of it.
            size = 100 * 1024 * 1024
            with open(path, "w") as out:
                out.write('{"theme": "dark", "pad": "')
                out.truncate(size - 2)
                out.seek(size - 2)
                out.write('"}')
            line, err = headless_first_line(f)
            self.assertIn('"port"', line, err)
            self.assertIn(f"{path} is {size} bytes, more than the 4194304 bytes Quivenly reads from such a file, "
                          "so it was not read. Move it aside, or make it smaller.", err)
            # Nothing saved is lost: the file is where it was, or set aside whole.
            kept = [os.path.join(f.cfg, n) for n in os.listdir(f.cfg)
                    if n == "settings.json" or n.startswith("settings.bad-")]
            self.assertIn(size, [os.path.getsize(p) for p in kept])

            usage = resource.getrusage(resource.RUSAGE_CHILDREN)
            self.assertLess(usage.ru_maxrss * 1024, 150 * 1024 * 1024, "a refused file is never read whole")
        finally:
            f.remove()


if __name__ == "__main__":
    unittest.main()
