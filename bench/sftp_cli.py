#!/usr/bin/env python3
"""`quivenly sftp get|put` of one 256 MiB file timed as whole processes
(start to exit: connect, key sign-in, transfer, close) beside OpenSSH's
`sftp -b` doing the same on the same sshd (sftp-server behind it), runs
alternating in one session. Prints the medians, the rates and the ratios.
Goal: each direction at least 0.9 times OpenSSH's rate.

  sftp_cli.py [path/to/quivenly] [MiB] [rounds]   (default $QUIVENLY_BIN,
                                   else ../build/release/app/quivenly; 256; 3)
"""
import filecmp
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "peers"))
import peers  # noqa: E402

BIN = (sys.argv[1] if len(sys.argv) > 1 else None) or os.environ.get("QUIVENLY_BIN") \
    or os.path.join(HERE, "..", "build", "release", "app", "quivenly")
MIB = int(sys.argv[2]) if len(sys.argv) > 2 else 256
ROUNDS = int(sys.argv[3]) if len(sys.argv) > 3 else 3


def timed(argv, env, want=b""):
    start = time.perf_counter()
    r = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                       timeout=600, check=False)
    took = time.perf_counter() - start
    if r.returncode != 0 or want not in r.stdout:
        sys.exit(f"{argv[0]} failed ({r.returncode}): {r.stdout[-300:]!r} {r.stderr[-300:]!r}")
    return took


def main():
    with peers.sshd("--sftp", "server", "--max-seconds", "1800") as srv:
        work = os.path.join(srv.info["dir"], "sftp")
        os.makedirs(work, exist_ok=True)
        os.chmod(work, 0o777)  # the remote side writes here as the test user
        source = os.path.join(work, "source.bin")
        with open(source, "wb") as f:
            block = os.urandom(1 << 20)
            for _ in range(MIB):
                f.write(block)
        config = tempfile.mkdtemp(prefix="qv-sftp-bench-")
        env = dict(os.environ, QUIVENLY_CONFIG_DIR=config, QUIVENLY_LOG_DIR=os.path.join(config, "logs"))
        for name in ("SSH_AUTH_SOCK", "QUIVENLY_TIMEOUT", "QUIVENLY_AGENT", "QUIVENLY_JSON"):
            env.pop(name, None)
        target = ["--host", srv.host, "--port", str(srv.port), "--user", srv.user, "--key", srv.info["key"],
                  "--trust-host-key"]
        openssh = ["sftp", "-q", "-o", "BatchMode=yes", "-o", f"UserKnownHostsFile={srv.info['known_hosts']}",
                   "-o", "StrictHostKeyChecking=yes", "-o", "LogLevel=ERROR", "-F", "/dev/null",
                   "-i", srv.info["key"], "-P", str(srv.port), f"{srv.user}@{srv.host}"]
        batches = {}
        for way, line in (("get", f"get {source} {work}/theirs-get.bin\n"),
                          ("put", f"put {source} {work}/theirs-put.bin\n")):
            batches[way] = os.path.join(work, f"{way}.batch")
            with open(batches[way], "w") as f:
                f.write(line)
        ours = {"get": [], "put": []}
        theirs = {"get": [], "put": []}
        for _ in range(ROUNDS):
            ours["get"].append(timed([BIN, "sftp", "get", *target, "--local", f"{work}/ours-get.bin",
                                      "--remote", source], env, b"copied"))
            theirs["get"].append(timed(openssh[:2] + ["-b", batches["get"]] + openssh[2:], env))
            ours["put"].append(timed([BIN, "sftp", "put", *target, "--local", source,
                                      "--remote", f"{work}/ours-put.bin"], env, b"copied"))
            theirs["put"].append(timed(openssh[:2] + ["-b", batches["put"]] + openssh[2:], env))
        for name in ("ours-get.bin", "ours-put.bin", "theirs-get.bin", "theirs-put.bin"):
            if not filecmp.cmp(source, os.path.join(work, name), shallow=False):
                sys.exit(f"{name} differs from the file sent")
        size = MIB << 20
        print(f"sftp_cli: {MIB} MiB, whole processes, median of {ROUNDS} rounds")
        for way in ("get", "put"):
            o, t = statistics.median(ours[way]), statistics.median(theirs[way])
            ratio = t / o
            print(f"  quivenly sftp {way}: ours {size / o / 2**20:.1f} MiB/s ({o:.2f} s), "
                  f"OpenSSH sftp -b {size / t / 2**20:.1f} MiB/s ({t:.2f} s); ratio {ratio:.2f} (goal >= 0.90): "
                  f"{'met' if ratio >= 0.9 else 'NOT met'}")


if __name__ == "__main__":
    try:
        main()
    except peers.PeerUnavailable as e:
        sys.exit(f"sftp_cli: {e}")
