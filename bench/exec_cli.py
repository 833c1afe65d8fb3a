#!/usr/bin/env python3
"""`quivenly exec --cmd 'show clock'` timed end to end (start to exit) on the
device simulator over Telnet and over SSH (OpenSSH's sshd with the simulator
as the user's forced command), beside the same command through
`sshpass ssh host cmd`, and through netmiko when it is installed. Runs
alternate in one session; prints min and median of each and the ratio of
the SSH medians. Goal: quivenly over SSH at most 1.2 times `ssh host cmd`.

  exec_cli.py [path/to/quivenly] [runs]   (default $QUIVENLY_BIN, else
                                           ../build/dev/app/quivenly; 20)
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "peers"))
import peers  # noqa: E402

BIN = (sys.argv[1] if len(sys.argv) > 1 else None) or os.environ.get("QUIVENLY_BIN") \
    or os.path.join(HERE, "..", "build", "dev", "app", "quivenly")
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 20


def timed(argv, env, want):
    start = time.perf_counter()
    r = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                       timeout=60, check=False)
    took = time.perf_counter() - start
    if r.returncode != 0 or want not in r.stdout:
        sys.exit(f"{argv[0]} failed ({r.returncode}): {r.stdout[-300:]!r} {r.stderr[-300:]!r}")
    return took


def netmiko_run(host, port, user, password):
    from netmiko import ConnectHandler  # noqa: PLC0415  (only when installed)
    c = ConnectHandler(device_type="cisco_ios", host=host, port=port, username=user, password=password)
    out = c.send_command("show clock")
    c.disconnect()
    return out


def main():
    try:
        import netmiko  # noqa: F401
        have_netmiko = True
    except ImportError:
        have_netmiko = False
    if not shutil.which("sshpass"):
        sys.exit("sshpass is not installed")
    config = tempfile.mkdtemp(prefix="qv-exec-bench-")
    env = dict(os.environ, QUIVENLY_CONFIG_DIR=config, QUIVENLY_LOG_DIR=os.path.join(config, "logs"))
    for name in ("SSH_AUTH_SOCK", "QUIVENLY_TIMEOUT", "QUIVENLY_AGENT", "QUIVENLY_JSON"):
        env.pop(name, None)
    want = b"UTC"
    try:
        with peers.devsim("--mode", "ios", "--privileged", journal=False) as dev, \
                peers.sshd("--devsim-args", "--mode ios --privileged") as srv:
            telnet = [BIN, "exec", "--host", "127.0.0.1", "--protocol", "telnet", "--port", str(dev.port),
                      "--no-log", "--quiet", "--cmd", "show clock"]
            ssh_q = [BIN, "exec", "--host", srv.host, "--port", str(srv.port), "--user", srv.devsim_user,
                     "--password", srv.password, "--trust-host-key", "--no-log", "--quiet", "--cmd", "show clock"]
            ssh_o = ["sshpass", "-p", srv.password, "ssh", "-p", str(srv.port), "-o", "BatchMode=no",
                     "-o", "PreferredAuthentications=password", "-o", "PubkeyAuthentication=no",
                     "-o", "StrictHostKeyChecking=yes", "-o", f"UserKnownHostsFile={srv.known_hosts}",
                     "-o", "LogLevel=ERROR", f"{srv.devsim_user}@{srv.host}", "show clock"]
            runs = {"quivenly exec telnet": telnet, "quivenly exec ssh": ssh_q, "sshpass ssh host cmd": ssh_o}
            for argv in runs.values():   # warm caches; the first SSH run stores the host key
                timed(argv, env, want)
            times = {name: [] for name in runs}
            if have_netmiko:
                times["netmiko send_command"] = []
            for _ in range(RUNS):
                for name, argv in runs.items():
                    times[name].append(timed(argv, env, want))
                if have_netmiko:
                    start = time.perf_counter()
                    netmiko_run(srv.host, srv.port, srv.devsim_user, srv.password)
                    times["netmiko send_command"].append(time.perf_counter() - start)
    finally:
        shutil.rmtree(config, ignore_errors=True)
    print(f"{RUNS} runs each, alternating; seconds from start to exit")
    for name, t in times.items():
        print(f"  {name:24} min {min(t) * 1000:7.1f} ms   median {statistics.median(t) * 1000:7.1f} ms")
    if not have_netmiko:
        print("  netmiko: not installed, not run")
    ratio = statistics.median(times["quivenly exec ssh"]) / statistics.median(times["sshpass ssh host cmd"])
    print(f"quivenly exec ssh / ssh host cmd (medians): {ratio:.2f}  (goal <= 1.20)")


if __name__ == "__main__":
    main()
