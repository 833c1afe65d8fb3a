#!/usr/bin/python3
"""A real Telnet server for tests: inetutils telnetd behind socat on loopback.

    python3 telnetd_fixture.py [--login] [--devsim-args "--mode ios"] [--max-seconds N]

By default telnetd runs a login-less bash as the test user (prompt "qtest$ ");
--login leaves the real login:/Password: of /bin/login in place; --devsim-args
runs devsim.py --stdio on telnetd's pty instead. Prints one JSON line with
host, port, user and password once socat listens.
"""
import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

PEERS_DIR = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, PEERS_DIR)
import peer_common  # noqa: E402
import sshd_fixture  # noqa: E402

TELNETD = "/usr/sbin/telnetd"


def main(argv):
    p = argparse.ArgumentParser(description="inetutils telnetd on loopback for tests.")
    p.add_argument("--login", action="store_true", help="real login:/Password: through PAM")
    p.add_argument("--devsim-args", help="run devsim.py --stdio with these arguments")
    p.add_argument("--max-seconds", type=float, default=600)
    opts = p.parse_args(argv)
    peer_common.start_lifetime(opts.max_seconds)
    socat = shutil.which("socat")
    if not socat or not os.access(TELNETD, os.X_OK):
        peer_common.fail_ready("telnetd_fixture needs socat and inetutils-telnetd")
    if os.geteuid() != 0:
        peer_common.fail_ready("telnetd_fixture needs root (telnetd switches users)")
    sshd_fixture.ensure_users()
    d = tempfile.mkdtemp(prefix="qv-telnetd-")
    os.chmod(d, 0o755)
    procs = []

    def cleanup():
        for pr in procs:
            peer_common.kill_tree(pr.pid)
        peer_common.kill_tree(os.getpid(), include_self=False)
        shutil.rmtree(d, ignore_errors=True)

    peer_common.on_exit(cleanup)
    user = sshd_fixture.SHELL_USER
    journal = None
    if opts.devsim_args is not None:
        for name in ("devsim.py", "devsim_device.py", "peer_common.py"):
            shutil.copy(os.path.join(PEERS_DIR, name), os.path.join(d, name))
        journal = os.path.join(d, "devsim.jsonl")
        inner = (f"exec /usr/bin/python3 {d}/devsim.py --stdio --journal {journal} "
                 f"--max-seconds {int(opts.max_seconds)} {opts.devsim_args}")
    else:
        inner = (f"cd /home/{user}; exec setpriv --reuid={user} --regid={user} --init-groups "
                 f"env -i HOME=/home/{user} TERM=\"${{TERM:-vt100}}\" PATH=/usr/bin:/bin "
                 f"PS1='qtest$ ' /bin/bash --norc --noprofile -i")
    shell = os.path.join(d, "shell.sh")
    with open(shell, "w") as f:
        f.write("#!/bin/sh\n" + inner + "\n")
    os.chmod(shell, 0o755)
    telnetd = TELNETD + " -h" + ("" if opts.login else f" -E {shell}")
    log = os.path.join(d, "socat.log")
    for _ in range(8):
        port = peer_common.free_port()
        logf = open(log, "wb")
        pr = subprocess.Popen(peer_common.bounded(
            [socat, "-d", "-d", f"TCP-LISTEN:{port},bind=127.0.0.1,reuseaddr,fork",
             f"EXEC:{shlex.quote(telnetd)},nofork"], opts.max_seconds),
                              stdin=subprocess.DEVNULL, stdout=logf, stderr=logf)
        deadline = time.monotonic() + 10
        while pr.poll() is None and time.monotonic() < deadline:
            if re.search(r"listening on", open(log, errors="replace").read()):
                break
            time.sleep(0.02)
        if pr.poll() is None and time.monotonic() < deadline:
            procs.append(pr)
            break
        pr.kill()
        pr.wait()
    else:
        peer_common.fail_ready("socat+telnetd did not start: " + open(log, errors="replace").read())
    peer_common.emit_ready({"kind": "telnetd", "host": "127.0.0.1", "port": port,
                            "pid": peer_common.child_pid(pr.pid),
                            "user": user, "password": sshd_fixture.PASSWORD, "journal": journal,
                            "dir": d, "log": log})
    pr.wait()
    peer_common.finish(0)


if __name__ == "__main__":
    main(sys.argv[1:])
