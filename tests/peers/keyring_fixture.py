#!/usr/bin/python3
"""A private D-Bus session bus with an unlocked gnome-keyring Secret
Service, for credential-store tests. Nothing of the user's own keyring is
touched: HOME and XDG_RUNTIME_DIR point into a temp dir.

    python3 keyring_fixture.py [--max-seconds N]

prints {"env": {"DBUS_SESSION_BUS_ADDRESS": ..., "HOME": ..., "XDG_RUNTIME_DIR": ...}, ...};
run the program under test with that environment.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peer_common  # noqa: E402

KEYRING_PASSWORD = "qv-keyring"
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={path}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def main(argv):
    p = argparse.ArgumentParser(description="Private Secret Service for tests.")
    p.add_argument("--max-seconds", type=float, default=600)
    opts = p.parse_args(argv)
    peer_common.start_lifetime(opts.max_seconds)
    for prog in ("dbus-daemon", "gnome-keyring-daemon", "secret-tool"):
        if not shutil.which(prog):
            peer_common.fail_ready(f"{prog} is missing: install dbus, gnome-keyring and libsecret-tools")
    d = tempfile.mkdtemp(prefix="qv-keyring-")
    home, run = os.path.join(d, "home"), os.path.join(d, "run")
    os.makedirs(home)
    os.makedirs(run, mode=0o700)
    procs = []

    def cleanup():
        for pr in procs:
            peer_common.kill_tree(pr.pid)
        shutil.rmtree(d, ignore_errors=True)

    peer_common.on_exit(cleanup)
    # A bus with no service directories: nothing is started on demand, so a
    # lookup before the keyring has claimed its name fails at once instead
    # of starting a second, locked keyring.
    conf = os.path.join(d, "bus.conf")
    with open(conf, "w") as f:
        f.write(BUS_CONFIG.format(path=os.path.join(d, "bus")))
    bus = subprocess.Popen(peer_common.bounded(["dbus-daemon", f"--config-file={conf}", "--nofork",
                                                "--nopidfile", "--print-address=1"], opts.max_seconds),
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    procs.append(bus)
    address = bus.stdout.readline().decode().strip()
    if not address:
        peer_common.fail_ready("dbus-daemon did not start")
    env = {"PATH": "/usr/bin:/bin", "HOME": home, "XDG_RUNTIME_DIR": run,
           "DBUS_SESSION_BUS_ADDRESS": address}
    # --unlock reads the password of the "login" collection on standard
    # input and creates that collection unlocked.
    keyring = subprocess.Popen(peer_common.bounded(["gnome-keyring-daemon", "--foreground", "--unlock",
                                                    "--components=secrets"], opts.max_seconds),
                               env=env, stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    procs.append(keyring)
    keyring.stdin.write(KEYRING_PASSWORD.encode())
    keyring.stdin.close()
    # Ready once a store and lookup round-trip works.
    deadline = time.monotonic() + 15
    problem = ""
    while True:
        try:
            store = subprocess.run(["secret-tool", "store", "--label=qv-ready", "service", "qv-ready"],
                                   input=b"ok", env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, timeout=10)
            look = subprocess.run(["secret-tool", "lookup", "service", "qv-ready"], env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=10)
            if store.returncode == 0 and look.stdout == b"ok":
                break
            problem = store.stderr.decode().strip()
        except subprocess.TimeoutExpired:
            problem = "secret-tool timed out"
        if time.monotonic() > deadline or keyring.poll() is not None:
            peer_common.fail_ready("gnome-keyring did not answer: " + problem)
        time.sleep(0.1)
    subprocess.run(["secret-tool", "clear", "service", "qv-ready"], env=env, timeout=10)
    peer_common.emit_ready({"kind": "keyring", "pid": peer_common.child_pid(keyring.pid),
                            "bus_pid": peer_common.child_pid(bus.pid), "dir": d,
                            "env": env, "keyring_password": KEYRING_PASSWORD})
    while keyring.poll() is None and bus.poll() is None:
        time.sleep(0.2)
    peer_common.finish(1)


if __name__ == "__main__":
    main(sys.argv[1:])
