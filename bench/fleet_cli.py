#!/usr/bin/env python3
"""`quivenly fleet --cmd 'show version'` over 20 simulated devices on
Telnet, beside the same work as a shell loop of `quivenly exec` one device
after another, and as `xargs -P` running those exec commands N at a time.
Runs alternate; prints min and median wall time of each and the ratios.

  fleet_cli.py [path/to/quivenly] [runs] [concurrency]
                (default $QUIVENLY_BIN, else ../build/dev/app/quivenly; 5; 10)
"""
import contextlib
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
    or os.path.join(HERE, "..", "build", "dev", "app", "quivenly")
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
CONCURRENCY = int(sys.argv[3]) if len(sys.argv) > 3 else 10
DEVICES = 20


def timed(argv, env, check):
    start = time.perf_counter()
    r = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                       timeout=300, check=False)
    took = time.perf_counter() - start
    if r.returncode != 0 or not check(r.stdout):
        sys.exit(f"{argv[0]} failed ({r.returncode}): {r.stdout[-300:]!r} {r.stderr[-300:]!r}")
    return took


def main():
    work = tempfile.mkdtemp(prefix="qv-fleet-bench-")
    env = dict(os.environ, QUIVENLY_CONFIG_DIR=work, QUIVENLY_LOG_DIR=os.path.join(work, "logs"),
               QUIVENLY_CRED_lab="pw")
    for name in ("SSH_AUTH_SOCK", "QUIVENLY_TIMEOUT", "QUIVENLY_AGENT", "QUIVENLY_JSON", "QUIVENLY_PASSWORD"):
        env.pop(name, None)
    with contextlib.ExitStack() as stack:
        devs = [stack.enter_context(peers.devsim("--mode", "ios", "--privileged", "--login", "ops:pw",
                                                 journal=False)) for _ in range(DEVICES)]
        inventory = os.path.join(work, "inv.csv")
        with open(inventory, "w", encoding="utf-8") as f:
            f.write("host,port,protocol,credential\n")
            f.writelines(f"127.0.0.1,{d.port},telnet,lab\n" for d in devs)
        exec_lines = os.path.join(work, "exec.args")
        with open(exec_lines, "w", encoding="utf-8") as f:
            f.writelines(f"{d.port}\n" for d in devs)

        fleet = [BIN, "fleet", "--inventory", inventory, "--user", "ops", "--concurrency", str(CONCURRENCY),
                 "--cmd", "show version"]
        exec_args = f'"{BIN}" exec --host 127.0.0.1 --protocol telnet --user ops --no-log --output json ' \
                    f'--cmd "show version" --port'
        serial_loop = ["sh", "-c", f'export QUIVENLY_PASSWORD=pw; while read p; do {exec_args} "$p" >/dev/null '
                                   f'|| exit 1; done < "{exec_lines}"; echo done']
        parallel = ["sh", "-c", f'export QUIVENLY_PASSWORD=pw; xargs -P {CONCURRENCY} -I{{}} {exec_args} {{}} '
                                f'< "{exec_lines}" >/dev/null && echo done']
        cases = {
            f"fleet -c {CONCURRENCY}": (fleet, lambda out: out.endswith(f"{DEVICES} ok, 0 failed\n".encode())),
            "exec loop": (serial_loop, lambda out: out == b"done\n"),
            f"xargs -P {CONCURRENCY} exec": (parallel, lambda out: out == b"done\n"),
        }
        times = {name: [] for name in cases}
        for _ in range(RUNS):
            for name, (argv, check) in cases.items():
                times[name].append(timed(argv, env, check))
    print(f"{DEVICES} devsim devices over Telnet, 'show version', {RUNS} runs each")
    for name, ts in times.items():
        print(f"  {name:<22} min {min(ts):6.3f} s  median {statistics.median(ts):6.3f} s")
    fleet_median = statistics.median(times[f"fleet -c {CONCURRENCY}"])
    for name in list(cases)[1:]:
        print(f"  fleet / {name}: {fleet_median / statistics.median(times[name]):.2f}")


if __name__ == "__main__":
    main()
